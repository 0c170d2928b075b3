// Where a release's package lives and whether downloaded bytes are it.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

// The manifest's "url" resolved against the parsed feed address; it must keep
// the feed's origin (scheme, host, port). As "url" is a bare file name, the
// result is the feed address with latest.json replaced by it.
// Error: not_genuine_error().
[[nodiscard]] Result<Url> resolve_package_url(const Url& feed, const ConnectorManifest& manifest);

// The bytes must be exactly "size" long and have the SHA-256 "sha256".
// Error: not_genuine_error().
[[nodiscard]] Result<void> check_package_bytes(std::string_view bytes, const ConnectorManifest& manifest);

}  // namespace tesmora::workspace
