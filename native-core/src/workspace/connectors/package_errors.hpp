// The fixed errors of the connector package side (feeds, downloads, package
// checks, unpacking). Each kind of fault has one code and one message; the
// underlying fault is dropped by the constructors that take it.
#pragma once

#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace tesmora::workspace {

// "connector_not_genuine": the download is not a genuine connector release.
Error not_genuine_error();

// "connector_not_genuine" with its own message: a release version that does
// not read.
Error invalid_version_error();

// "connector_needs_tesmora": the release needs a newer Tesmora.
Error needs_newer_tesmora_error();

// "connector_policy": the feed address in connectors.json is not acceptable.
Error feed_policy_error();

// "connector_download_failed", naming the connector by its `title`
// ("Pohoda connector").
Error download_failed_error(std::string_view title);

// "connector_changed": an installed release's files no longer match.
Error connector_changed_error();

// Maps a fault of writing a release's files: a full disk (ENOSPC, or the
// quota's EDQUOT) gives "connector_disk_space", anything else
// "connector_install_failed". The fault is dropped.
Error install_io_error(std::error_code fault);

// "connector_install_failed": writing failed for a reason that is not an
// operating-system error (a damaged entry that cannot be read).
Error install_failed_error();

// "connector_newer_version_ran": the release offered for install is older
// than `ran`, the highest version of the connector that already started on
// this computer (a replayed old release).
Error newer_version_ran_error(std::string_view ran);

}  // namespace tesmora::workspace
