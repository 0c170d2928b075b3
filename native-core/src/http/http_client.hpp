// One small HTTP client over libcurl, shared by every subsystem that talks to
// a peer. A client is built once with its settings (schemes, time-outs, trust,
// cookies, address pinning) and then sends any number of requests; each
// request either reads the whole body under a size cap or hands the body over
// chunk by chunk (event streams, line-delimited replies).
//
// Threads: a client may be used from several threads at once. Each request
// runs on the calling thread and blocks until it ends; the requests of one
// client share its pool of open connections (and its cookies, when asked for).
//
// Errors are `HttpError` values of this layer's own kind; each subsystem maps
// them to its own specified error. Redirects are never followed: a 3xx answer
// comes back to the caller like any other status. Certificate and host-name
// checks are always on; there is no setting that turns them off.
//
// Usage:
//   auto client = HttpClient::create({.user_agent = "Tesmora/0.3.0"});
//   if (!client) return map(client.error());
//   auto answer = (*client)->fetch({.method = Method::get, .url = url}, 1 << 20);
//   if (!answer) { if (answer.error().after_status()) ...; }
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace tesmora::http {

// What went wrong, as far as the caller needs to tell cases apart.
enum class HttpErrorKind {
  // The client could not be set up (libcurl refused its initialisation).
  unavailable,
  // The address does not parse, or its scheme is not allowed (an https-only
  // client refuses every other scheme). Nothing was sent.
  refused_address,
  // A header name or value holds CR, LF or NUL. Nothing was sent.
  refused_header,
  // Nothing was sent: name resolution, connection, TLS handshake or
  // certificate check failed before the request began to leave.
  connect_failed,
  // The connect time-out (or the total one) ran out before the request
  // began to leave. Nothing was sent.
  connect_timeout,
  // The connection broke after the request began to leave and before the
  // answer's status arrived: the peer may have received the request.
  connection_lost,
  // The total time-out ran out after the request began to leave and before
  // the answer's status arrived.
  timeout,
  // The status arrived but the total time-out ran out while the body was
  // still being read: a stalled body.
  body_timeout,
  // The status arrived but the body broke off (connection closed, bad chunk
  // encoding, decompression fault).
  body_failed,
  // The body is larger than the request's cap.
  body_too_large,
  // The caller's stream handler asked to stop.
  stopped,
};

struct HttpError {
  HttpErrorKind kind;
  // The answer's status when the failure came after it arrived (the body
  // kinds above and `stopped`); 0 when no status had arrived.
  long status = 0;

  // True for the three time-out kinds.
  bool is_timeout() const {
    return kind == HttpErrorKind::connect_timeout || kind == HttpErrorKind::timeout ||
           kind == HttpErrorKind::body_timeout;
  }
  // True when the request never began to leave, so the peer cannot have
  // received any of it.
  bool nothing_sent() const {
    return kind == HttpErrorKind::unavailable || kind == HttpErrorKind::refused_address ||
           kind == HttpErrorKind::refused_header || kind == HttpErrorKind::connect_failed ||
           kind == HttpErrorKind::connect_timeout;
  }
  // True when the answer's status had arrived before the failure.
  bool after_status() const { return status != 0; }
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

enum class Method { get, post, put, patch, del, head };

// A request header. Both texts are only viewed: they must stay alive until
// the call returns. Every header copy made for libcurl is wiped after the
// request, so a bearer token or key may be passed here. An empty value is
// sent as an empty value.
struct Header {
  std::string_view name;
  std::string_view value;
};

// One part of a multipart/form-data body. The texts are only viewed.
struct MultipartPart {
  std::string_view name;
  std::string_view data;
  std::optional<std::string_view> file_name;  // sets the part's filename
  std::optional<std::string_view> content_type;
};

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;
  // A body sent as is with `content_type`; ignored when `multipart` is set.
  // Only viewed: the caller owns (and wipes, if secret) the bytes.
  std::optional<std::string_view> body;
  std::string_view content_type;
  // A multipart/form-data body built from these parts.
  std::vector<MultipartPart> multipart;
  // Replaces the client's total time-out for this request; zero means none
  // (an event stream that stays open). The connect time-out still applies.
  std::optional<std::chrono::milliseconds> total_timeout;
};

// True for a status of the 2xx (success) class.
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// The status line and headers of an answer.
struct ResponseHead {
  long status = 0;
  // Header names in lower case, values without surrounding white space, in
  // the order received (of the final answer only, never of a 1xx).
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header `lower_case_name`, if any.
  std::optional<std::string_view> header(std::string_view lower_case_name) const;
};

struct Response {
  ResponseHead head;
  // The whole body. Kept in a buffer that is wiped when freed, since bodies
  // of sign-in answers carry tokens.
  SecretString body;
};

// Receives a streamed answer. `on_head` runs once when the status and headers
// have arrived, `on_data` once per chunk of the body as it arrives. Either
// returns false to stop the transfer, which then ends with `stopped`.
// `keep_going`, when set, is asked over and over while the transfer runs,
// also while nothing arrives (libcurl asks at least about once a second);
// false stops the transfer the same way. It lets a caller end a stream that
// went quiet, or one its user no longer wants, without waiting for data.
struct StreamHandler {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_data;
  std::function<bool()> keep_going;
};

struct ClientSettings {
  // Refuse every address whose scheme is not https, before anything is sent.
  // Otherwise http and https are allowed (loopback peers).
  bool https_only = true;
  std::chrono::milliseconds connect_timeout{10'000};
  // From the start of a request until its body has been read.
  std::chrono::milliseconds total_timeout{25'000};
  // Sent as User-Agent on every request when not empty.
  std::string user_agent;
  // Keep cookies in memory across this client's requests, which then run one
  // at a time. Off: no cookie engine at all, Set-Cookie is ignored.
  bool cookies = false;
  // Certificates trusted in addition to the system's roots (a test CA).
  std::optional<std::filesystem::path> extra_ca_file;
  // Address pins in libcurl's RESOLVE form "host:port:address", so a name
  // reaches a known address while the certificate is checked for the name.
  std::vector<std::string> resolve;
  // Ignore the proxy settings of the environment (http_proxy and the like)
  // and always connect directly: for peers on the loopback address.
  bool no_proxy = false;
};

class HttpClient {
 public:
  // A client with `settings`. Error: `unavailable` when libcurl cannot be
  // initialised.
  [[nodiscard]] static HttpResult<std::unique_ptr<HttpClient>> create(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const ClientSettings& settings() const { return settings_; }

  // Sends `request` and reads the whole body, at most `max_body_bytes`.
  // Any status, 3xx included, is a success. Errors: `refused_address`,
  // `connect_failed`, `connect_timeout` before anything is sent;
  // `connection_lost`, `timeout` after the request began to leave and
  // before the status; `body_timeout`,
  // `body_failed`, `body_too_large` after it (with the status);
  // `refused_header` before anything is sent.
  [[nodiscard]] HttpResult<Response> fetch(const Request& request, std::size_t max_body_bytes);

  // Sends `request` and hands the answer to `handler` as it arrives. Gives
  // the status when the body has ended. Errors as for fetch(), with
  // `stopped` when the handler asked to stop.
  [[nodiscard]] HttpResult<long> stream(const Request& request, const StreamHandler& handler);

  // The Cookie header text this client would send to `url` now ("a=1; b=2"),
  // or none when no cookie of its store matches. Matching follows the
  // standard cookie rules: a host-only cookie matches its own host only, a
  // domain cookie that host and its subdomains (never an IP address); the
  // cookie's path must path-match the address's path; a Secure cookie goes
  // to https only; an expired cookie matches nothing. Cookies with longer
  // paths come first, then older ones. The text is held in a wiped buffer.
  // Errors: `refused_address` when `url` is not an absolute http(s) address;
  // `unavailable` when the client keeps no cookies or libcurl fails.
  [[nodiscard]] HttpResult<std::optional<SecretString>> cookie_header_for(std::string_view url);

 private:
  struct Shared;
  HttpClient(ClientSettings settings, std::unique_ptr<Shared> shared);
  [[nodiscard]] HttpResult<long> perform(const Request& request, const StreamHandler& handler,
                                         std::size_t max_body_bytes);

  const ClientSettings settings_;
  // libcurl's share handle (connection cache, cookies) with its locks.
  const std::unique_ptr<Shared> shared_;
};

}  // namespace tesmora::http
