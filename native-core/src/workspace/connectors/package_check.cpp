/*
 * Ties a download to its signed manifest, first by where it may come from and then by its length
 * and hash.
 */
#include "workspace/connectors/package_check.hpp"

#include "core/sha256.hpp"
#include "workspace/connectors/package_errors.hpp"

namespace tesmora::workspace {

Result<Url> resolve_package_url(const Url& feed, const ConnectorManifest& manifest) {
  auto package = parse_url(manifest.url, feed);
  // Compared after resolving, because an absolute "url" would replace the feed's host.
  if (!package || !same_origin(*package, feed)) return fail(not_genuine_error());
  return std::move(*package);
}

Result<void> check_package_bytes(std::string_view bytes, const ConnectorManifest& manifest) {
  if (bytes.size() != manifest.size || sha256_hex(bytes) != manifest.sha256) {
    return fail(not_genuine_error());
  }
  return {};
}

}  // namespace tesmora::workspace
