/*
 * Turns one bounded GET into either the body text or the single download error that names the
 * connector.
 */
#include "workspace/connectors/download.hpp"

#include "http/bounded_get.hpp"
#include "workspace/connectors/package_errors.hpp"

namespace tesmora::workspace {

Result<std::string> download_connector_file(http::HttpClient& client, std::string_view title,
                                            const Url& address, std::uint64_t limit) {
  auto body = http::bounded_get(client, address.href(), limit,
                                std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout));
  // The reason is dropped here, so a time-out and an oversized body look alike to the caller.
  if (!body) return fail(download_failed_error(title));
  return std::move(*body);
}

}  // namespace tesmora::workspace
