#include "workspace/connectors/download.hpp"

#include <charconv>

#include "http/http_client.hpp"
#include "workspace/connectors/package_errors.hpp"

namespace tesmora::workspace {

Result<std::string> download_connector_file(http::HttpClient& client, std::string_view title,
                                            const Url& address, std::uint64_t limit) {
  std::string body;
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& head) {
            if (head.status < 200 || head.status > 299) return false;
            if (const auto announced = head.header("content-length")) {
              std::uint64_t length = 0;
              const auto [end, error] =
                  std::from_chars(announced->data(), announced->data() + announced->size(), length);
              // A length too large to read is above any limit.
              if (error == std::errc::result_out_of_range) return false;
              if (error == std::errc() && end == announced->data() + announced->size() && length > limit) {
                return false;
              }
            }
            return true;
          },
      .on_data =
          [&](std::string_view chunk) {
            if (chunk.size() > limit - body.size()) return false;
            body.append(chunk);
            return true;
          },
  };
  const http::Request request{
      .method = http::Method::get,
      .url = address.href(),
      .total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout),
  };
  const auto status = client.stream(request, handler);
  if (!status || *status < 200 || *status > 299) return fail(download_failed_error(title));
  return body;
}

}  // namespace tesmora::workspace
