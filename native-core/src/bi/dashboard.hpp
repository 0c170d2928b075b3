// The rules of the BI dashboard client: which Superset dashboard addresses
// and BI accounts are acceptable, the status the page sees, and where the BI
// window may navigate. Everything here is a pure function of its arguments
// and may run on any thread; errors are values (see bi/errors.hpp).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/url.hpp"

namespace tesmora::bi {

// The saved connection. Moving is cheap; copies are explicit (clone) since
// the password's buffer is wiped when the record goes away.
struct BiCredentials {
  std::string dashboard_url;
  std::string username;
  SecretString password;

  BiCredentials clone() const { return {dashboard_url, username, password.clone()}; }
};

// What the page is told about the saved connection; never the password.
struct BiConnectionStatus {
  bool configured = false;
  std::string dashboard_url;
  std::string username;
  bool operator==(const BiConnectionStatus&) const = default;
};

// The limits of the rules below, in bytes.
inline constexpr std::size_t kMaxDashboardUrlBytes = 8192;
inline constexpr std::size_t kMaxBiUsernameBytes = 256;
inline constexpr std::size_t kMaxBiPasswordBytes = 4096;

// `text` as a dashboard address: at most 8,192 bytes, no control character
// anywhere (U+0000-U+001F, U+007F-U+009F), an absolute https URL with a host
// once Unicode white space is trimmed from both ends, no user name or
// password, and the path "/superset/dashboard/<identifier>" with an optional
// trailing "/" (the identifier not itself "dashboard"). Query and fragment
// may be present. Error: bi_url_invalid.
[[nodiscard]] Result<Url> parse_dashboard_url(std::string_view text);

// The dashboard's identifier: the last path segment once trailing "/" are
// dropped, percent-encoded as the parser left it.
std::string dashboard_identifier(const Url& dashboard);

// The address's dashboard_url by parse_dashboard_url, then the account: a
// user name that is not blank once trimmed, at most 256 bytes and free of
// control characters, and a password of 1 to 4,096 bytes (any bytes).
// Errors: bi_url_invalid, bi_credentials_required.
[[nodiscard]] Result<void> check_bi_credentials(const BiCredentials& credentials);

// configured, with copies of the address and user name.
BiConnectionStatus bi_status_of(const BiCredentials& credentials);
// Not configured: the default dashboard address and an empty user name.
BiConnectionStatus default_bi_status();

// Same scheme, the same host (or both none) and the same effective port.
bool same_bi_origin(const Url& a, const Url& b);

// Whether the BI window may go to `target`: "about:blank", or an https
// address of the dashboard's origin without a user name or password.
bool bi_navigation_allowed(const Url& dashboard, std::string_view target);

// "scheme://host[:port]" of an http(s) address: the Origin header's text.
std::string ascii_origin(const Url& url);

}  // namespace tesmora::bi
