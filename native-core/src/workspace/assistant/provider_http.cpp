/*
 * Sends provider requests through the HTTP client and maps each failure to one of the assistant's
 * errors. read_provider_json builds on the fixed-limit read_provider_body, while the other
 * overload streams the answer so that the status can choose the limit before any body arrives.
 */
#include "workspace/assistant/provider_http.hpp"

#include <nlohmann/json.hpp>

#include "json/lenient_reader.hpp"
#include "workspace/assistant/assistant_errors.hpp"

namespace tesmora::workspace::assistant {

SecretString bearer_authorization(std::string_view token) {
  SecretString header("Bearer ");
  header.append(token);
  return header;
}

Error provider_fetch_error(const http::HttpError& error) {
  if (error.kind == http::HttpErrorKind::body_too_large) return provider_response_size_error();
  return provider_network_error();
}

Result<http::Response> read_provider_body(http::HttpClient& client, const http::Request& request,
                                          std::size_t limit) {
  auto response = client.fetch(request, limit);
  if (!response) return fail(provider_fetch_error(response.error()));
  return std::move(*response);
}

Result<http::Response> read_provider_body(http::HttpClient& client, const http::Request& request,
                                          const BodyLimitForStatus& limit_for_status) {
  http::Response response;
  // The handlers share these: on_head sets `limit` before on_data reads it, and the two flags
  // record why a handler stopped the transfer.
  std::optional<std::size_t> limit;
  bool unread = false;
  bool too_large = false;
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& head) {
            response.head = head;
            limit = limit_for_status(head.status);
            unread = !limit;
            return !unread;
          },
      .on_data =
          [&](std::string_view chunk) {
            // Exactly the limit is accepted; one byte more is too large.
            if (chunk.size() > *limit - response.body.size()) {
              too_large = true;
              return false;
            }
            response.body.append(chunk);
            return true;
          },
  };
  auto status = client.stream(request, handler);
  // A handler that returns false makes the stream fail as well, so the flags are needed to tell a
  // deliberate stop from a broken connection.
  if (!status) {
    if (unread) return response;
    if (too_large) return fail(provider_fetch_error({http::HttpErrorKind::body_too_large, status.error().status}));
    return fail(provider_fetch_error(status.error()));
  }
  response.head.status = *status;
  return response;
}

Result<nlohmann::json> read_provider_json(http::HttpClient& client, const http::Request& request) {
  auto response = read_provider_body(client, request, kMaxProviderJsonBytes);
  if (!response) return fail(response.error());
  const long status = response->head.status;
  if (status < 200 || status > 299) return fail(provider_status_error(status));
  auto value = json::parse_lenient(response->body.view(), kMaxProviderJsonDepth);
  if (!value) return fail(provider_protocol());
  return std::move(*value);
}

}  // namespace tesmora::workspace::assistant
