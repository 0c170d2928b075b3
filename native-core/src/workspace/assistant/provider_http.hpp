// How the assistant turns a request to an outside party (a model provider,
// the OpenAI account service, a service read by an extension) into a value
// or one of its errors.
//
// Order of checks for a JSON answer (read_provider_json), which callers rely
// on: first the send (any failure before the status: provider_network), then
// the whole body under 2,000,000 bytes (too large: provider_response_size;
// broken off: provider_network), only then the status (outside 2xx: the
// status's error, body discarded), and last the JSON (provider_protocol).
// So an error answer whose body is too large or breaks off is reported by
// its body, not its status.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "http/http_client.hpp"

namespace tesmora::workspace::assistant {

// The body limit of JSON answers and of the chat's event stream.
inline constexpr std::size_t kMaxProviderJsonBytes = 2'000'000;
// Deeper nesting in a JSON answer counts as not JSON (provider_protocol).
inline constexpr std::size_t kMaxProviderJsonDepth = 256;

// "Bearer " followed by `token`: the Authorization value of a provider
// request, in a wiped buffer.
SecretString bearer_authorization(std::string_view token);

// provider_network: a request that did not get through, whatever the cause
// (no connection, name, TLS, time-out, refused scheme or header).
Error provider_network_error();

// The error of a status outside 200-299: 401/403 provider_authorization,
// 402 provider_billing, 429 provider_limit, any other provider_request.
Error provider_status_error(long status);

// provider_response_size: the provider's answer is over its size limit.
Error provider_response_size_error();

// The error of a failed fetch: provider_response_size for a body over the
// limit, provider_network for everything else.
Error provider_fetch_error(const http::HttpError& error);

// Sends `request` and reads the whole body, at most `limit` bytes (exactly
// `limit` is accepted). The status is not looked at.
[[nodiscard]] Result<http::Response> read_provider_body(http::HttpClient& client, const http::Request& request,
                                                        std::size_t limit);

// The body limit for an answer of `status`, or none to leave its body unread.
using BodyLimitForStatus = std::function<std::optional<std::size_t>(long status)>;

// read_provider_body with a limit chosen by the answer's status. An answer
// whose status gets no limit comes back with its status and headers and an
// empty body; its body is never read (the transfer stops after the head).
[[nodiscard]] Result<http::Response> read_provider_body(http::HttpClient& client, const http::Request& request,
                                                        const BodyLimitForStatus& limit_for_status);

// Sends `request` and reads its answer as any JSON value, in the order
// described above.
[[nodiscard]] Result<nlohmann::json> read_provider_json(http::HttpClient& client, const http::Request& request);

}  // namespace tesmora::workspace::assistant
