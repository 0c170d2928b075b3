// The one HTTP download of the connector package side: a feed document or a
// package file, held in memory and never larger than the caller's limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"

namespace tesmora::http {
class HttpClient;
}

namespace tesmora::workspace {

// The time-out of one download, from connecting until the last body byte;
// it replaces the download client's shorter default.
inline constexpr std::chrono::seconds kDownloadTimeout{600};

// GETs `address` through `client` (a connector's download client: redirects
// never followed) and returns the body.
//   - no connection, TLS fault, time-out, a status outside 200-299 (a
//     redirect included: its target is never requested): fails;
//   - an announced Content-Length above `limit`: fails before any body byte
//     is taken;
//   - the body is counted as it arrives and the download fails as soon as
//     one more piece would take it past `limit`; exactly `limit` bytes pass.
// Every failure is "connector_download_failed" naming the connector by its
// `title`. Blocks the calling thread; takes no lock.
[[nodiscard]] Result<std::string> download_connector_file(http::HttpClient& client, std::string_view title,
                                                          const Url& address, std::uint64_t limit);

}  // namespace tesmora::workspace
