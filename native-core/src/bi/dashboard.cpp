/*
 * Decides which dashboard addresses and BI accounts are acceptable, and which addresses belong to
 * the dashboard's origin. parse_dashboard_url is the gate: check_bi_credentials runs it before
 * looking at the account, and dashboard_identifier relies on the path shape it enforces. The
 * navigation rule rests on same_bi_origin, which the sign-in check also applies to redirects. No
 * state is kept between calls.
 */
#include "bi/dashboard.hpp"

#include "bi/errors.hpp"
#include "core/text.hpp"

namespace tesmora::bi {

namespace {

// The default dashboard offered while nothing is saved. Nothing connects to
// it unless the user saves it.
constexpr std::string_view kDefaultBiHost = "bi.tesmora.cz";
constexpr std::string_view kDefaultDashboardSlug = "tesmora-overview";

constexpr std::string_view kDashboardPrefix = "/superset/dashboard/";

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// An explicit port wins, so an https address with 443 written out and one with no port compare
// equal. Any other scheme without a port has no default here and yields none.
std::optional<std::uint16_t> effective_port(const Url& url) {
  if (url.port) return url.port;
  if (url.scheme == "https") return 443;
  if (url.scheme == "http") return 80;
  return std::nullopt;
}

}  // namespace

Result<Url> parse_dashboard_url(std::string_view text) {
  // Size, control characters and encoding are judged on the raw text, before trimming, so a
  // trailing line feed is refused here and not trimmed away.
  if (text.size() > kMaxDashboardUrlBytes || has_control_character(text) || !is_valid_utf8(text)) {
    return fail(bi_url_invalid());
  }
  auto url = parse_url(trim_unicode_whitespace(text));
  if (!url || url->scheme != "https" || !url->host || url->host->empty()) return fail(bi_url_invalid());
  if (!url->username.empty() || !url->password.empty()) return fail(bi_url_invalid());
  const std::string path = url->pathname();
  if (path.size() < kDashboardPrefix.size() || !path.starts_with(kDashboardPrefix)) return fail(bi_url_invalid());
  const std::string_view trimmed = without_trailing_slashes(path);
  // Pieces are the slashes plus one, which counts the empty piece before the leading slash.
  // "/superset/dashboard/sales/" trims to three slashes, so 4 pieces; a bare
  // "/superset/dashboard/" trims to 3 and "/superset/dashboard/sales/edit" has 5, and both are
  // refused.
  std::size_t pieces = 1;
  for (const char c : trimmed) pieces += c == '/' ? 1 : 0;
  if (pieces != 4 || trimmed.ends_with("/dashboard")) return fail(bi_url_invalid());
  return std::move(*url);
}

std::string dashboard_identifier(const Url& dashboard) {
  const std::string path = dashboard.pathname();
  const std::string_view trimmed = without_trailing_slashes(path);
  return std::string(trimmed.substr(trimmed.rfind('/') + 1));
}

Result<void> check_bi_credentials(const BiCredentials& credentials) {
  if (auto url = parse_dashboard_url(credentials.dashboard_url); !url) return fail(url.error());
  const std::string_view username = credentials.username;
  // Trimming only tests for a blank name; the byte limit counts the name as given, outer spaces
  // included.
  const bool username_ok = is_valid_utf8(username) && !trim_unicode_whitespace(username).empty() &&
                           username.size() <= kMaxBiUsernameBytes && !has_control_character(username);
  const bool password_ok = !credentials.password.empty() && credentials.password.size() <= kMaxBiPasswordBytes;
  if (!username_ok || !password_ok) return fail(bi_credentials_required());
  return {};
}

BiConnectionStatus bi_status_of(const BiCredentials& credentials) {
  return {true, credentials.dashboard_url, credentials.username};
}

BiConnectionStatus default_bi_status() {
  std::string address = "https://";
  address.append(kDefaultBiHost).append(kDashboardPrefix).append(kDefaultDashboardSlug).append("/");
  return {false, std::move(address), ""};
}

bool same_bi_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

bool bi_navigation_allowed(const Url& dashboard, std::string_view target) {
  if (target == "about:blank") return true;
  auto url = parse_url(target);
  if (!url || !url->username.empty() || !url->password.empty()) return false;
  // Both tests together mean that a dashboard Url whose scheme is not https matches no target.
  return url->scheme == "https" && same_bi_origin(*url, dashboard);
}

std::string ascii_origin(const Url& url) {
  std::string origin = url.scheme + "://" + url.host.value_or("");
  if (url.port) origin.append(":").append(std::to_string(*url.port));
  return origin;
}

}  // namespace tesmora::bi
