// The release check: look at the trusted publisher's feed and, when it offers
// a release newer than any this module has staged, download its package,
// prove it, keep it in the cache folder and stage it. Nothing is activated
// here; the module's `boot` does that.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/url.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_records.hpp"

namespace tesmora::workspace::ui_modules {

// Largest feed document read.
inline constexpr std::uint64_t kMaxFeedBytes = 32'768;

// One GET of `address` (already accepted by check_publisher_address) with
// the module's client; the body, at most `limit` bytes. Errors
// ("interface_update"): no answer before the status: the publisher is
// unavailable; a status outside 2xx (redirects included) or an announced
// length over the limit: not a valid bounded answer; a body past the limit:
// over its size limit; a body that broke off or stalled: the download
// stopped. Blocks the calling thread (15 s at most).
[[nodiscard]] Result<std::string> download_interface_file(const InterfaceModule& module, const Url& address,
                                                          std::uint64_t limit);

// Runs the release check on `state` (held by the caller, under the module
// lock):
//   1. a trust is required; 2. its feed address must still pass the rules;
//   3. the feed (at most 32,768 bytes) is fetched; 4. read as an envelope;
//   5. verified; 6-8. its version must be newer than `highest` (or, when
//   that is empty, 1.0.0 for host bridges up to 4 and 0.0.0 above); 9. a
//   blocked digest is skipped; 10-11. the package is fetched from the
//   resolved address, at most `size` bytes; 12. its length, lowercase digest
//   and UTF-8 are proven; 13. it is written as <sha256>.html; 14. `staged`
//   := the envelope as received, `highest` := its version.
// Success also when nothing newer was found. On failure `state` is as it was
// and no package file was written.
[[nodiscard]] Result<void> check_interface_release(const InterfaceModule& module, InterfaceModuleState& state);

}  // namespace tesmora::workspace::ui_modules
