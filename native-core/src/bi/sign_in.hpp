// The native sign-in check of a BI connection: proves a Superset account
// against the dashboard's instance over HTTPS and collects the session
// cookies the BI window then opens the dashboard with.
//
// Each check builds its own HTTPS client and cookie store and drops them
// when it ends; checks share nothing, so several may run at once on any
// threads. A check blocks its calling thread (at most four requests of 25 s
// each). Errors are values (bi/errors.hpp); no step is retried.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bi/dashboard.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/url.hpp"

namespace tesmora::http {
struct HttpError;
}  // namespace tesmora::http

namespace tesmora::bi {

// One session cookie: a name of 1 to 256 ASCII letters, digits, "_" and
// "-", and a value of 1 to 16,384 bytes held in a wiped buffer.
struct BiCookie {
  std::string name;
  SecretString value;
};

// The answer of a successful check.
struct BiSession {
  Url dashboard;               // the parsed dashboard address
  BiConnectionStatus status;   // bi_status_of the checked record
  std::vector<BiCookie> cookies;  // 1 to 32, in the order the store lists them
};

// How a check's client reaches the instance. The defaults are the shipped
// settings and trust only the system's roots; tests pass their fake's CA and
// shorter time-outs.
struct BiClientSettings {
  std::optional<std::filesystem::path> extra_ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{25'000};  // per request
};

// The largest body read from the instance.
inline constexpr std::size_t kMaxBiBodyBytes = 1'048'576;

// The User-Agent of every request of a check.
inline constexpr std::string_view kBiUserAgent = "Tesmora/0.4.0 BI";

// bi_timeout when a time-out ran out, bi_network for any other failure to
// send a request or read its answer (the client's set-up included).
Error bi_transport_error(const http::HttpError& error);

// The check, in this order: the address (bi_url_invalid), the client
// (bi_network), the record (bi_credentials_required); GET /login/ (429:
// bi_rate_limited, other than 200: bi_login_failed) and its form token;
// POST /login/ with Origin, Referer and the form username, password,
// csrf_token (a redirect within the dashboard's origin is accepted but not
// followed, one elsewhere or with user info is bi_redirect_blocked; a status
// other than 200 or 3xx is bi_login_failed); GET /api/v1/me/ (a positive
// result.id and result.username equal to the record's, else
// bi_login_failed); GET /api/v1/dashboard/<identifier> (403 or 404:
// bi_forbidden, 429: bi_rate_limited, a positive result.id); then the
// cookies the store would send to the origin's root (bi_login_failed unless
// 1 to 32 well-formed ones). Time-outs are bi_timeout, other transport
// failures bi_network.
[[nodiscard]] Result<BiSession> bi_sign_in(const BiCredentials& credentials,
                                           const BiClientSettings& settings = {});

}  // namespace tesmora::bi
