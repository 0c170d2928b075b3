/*
 * Runs a streamed GET and collects the body under a byte limit. The head handler refuses a bad
 * status or an oversized announcement, the data handler counts what really arrives, and each notes
 * its reason before stopping the transfer. Afterwards that note and the client's error are mapped
 * to one failure.
 */
#include "http/bounded_get.hpp"

#include <charconv>
#include <string_view>

#include "http/http_client.hpp"

namespace tesmora::http {
namespace {

// True when the answer's head announces a body longer than `limit`; a length
// too large to read is above any limit.
bool announces_more_than(const ResponseHead& head, std::uint64_t limit) {
  const auto announced = head.header("content-length");
  if (!announced) return false;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(announced->data(), announced->data() + announced->size(), length);
  if (error == std::errc::result_out_of_range) return true;
  // The whole value must be a number to count. Text such as "12x" announces nothing, and the limit
  // is then enforced on arriving data.
  return error == std::errc() && end == announced->data() + announced->size() && length > limit;
}

}  // namespace

std::expected<std::string, BoundedGetFailure> bounded_get(HttpClient& client, const std::string& url,
                                                          std::uint64_t limit,
                                                          std::optional<std::chrono::milliseconds> total_timeout) {
  std::string body;
  // Why the handler stopped the transfer, when it did.
  std::optional<BoundedGetFailure> stopped_for;
  const StreamHandler handler{
      .on_head =
          [&](const ResponseHead& head) {
            if (head.status < 200 || head.status > 299 || announces_more_than(head, limit)) {
              stopped_for = BoundedGetFailure::refused_answer;
              return false;
            }
            return true;
          },
      .on_data =
          [&](std::string_view chunk) {
            // The body never exceeds the limit, so the subtraction cannot wrap. With limit 10 and
            // 7 bytes held, a chunk of 3 fits and one of 4 stops the transfer.
            if (chunk.size() > limit - body.size()) {
              stopped_for = BoundedGetFailure::too_large;
              return false;
            }
            body.append(chunk);
            return true;
          },
  };
  const Request request{.method = Method::get, .url = url, .total_timeout = total_timeout};
  const auto status = client.stream(request, handler);
  if (!status) {
    // The handler's own reason goes first, since a stop also happens after the status and would
    // otherwise be reported as broken_body.
    if (status.error().kind == HttpErrorKind::stopped && stopped_for) return std::unexpected(*stopped_for);
    if (!status.error().after_status()) return std::unexpected(BoundedGetFailure::no_answer);
    return std::unexpected(BoundedGetFailure::broken_body);
  }
  if (*status < 200 || *status > 299) return std::unexpected(BoundedGetFailure::refused_answer);
  return body;
}

}  // namespace tesmora::http
