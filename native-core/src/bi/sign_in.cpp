/*
 * Signs in to the dashboard's instance and returns the session cookies, giving up at the first
 * step that fails. bi_sign_in drives four requests through send, which turns each exchange into a
 * BiReply and reads a body only where the step needs one. All four go through one client, whose
 * cookie store carries the session from step to step, so their order matters: the form needs the
 * page's token, and both API reads need the signed-in session. The cookies are taken from that
 * store last, once the account and its access to the dashboard are proven.
 */
#include "bi/sign_in.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "bi/csrf_token.hpp"
#include "bi/errors.hpp"
#include "core/form.hpp"
#include "http/http_client.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::bi {

namespace {

constexpr std::size_t kMaxCookies = 32;
constexpr std::size_t kMaxCookieNameBytes = 256;
constexpr std::size_t kMaxCookieValueBytes = 16'384;

// A response whose body was read only when its status asked for it.
struct BiReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
  SecretString body;  // empty unless read

  // Keys are compared exactly, so `name` must be given in lower case; of repeated headers the
  // first wins. The view points into this reply and must not outlive it.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return std::string_view(value);
    }
    return std::nullopt;
  }
};

// Sends `request`. The body is read, within kMaxBiBodyBytes, only when
// `wants_body(status)`; otherwise the transfer stops at the headers. A
// declared length over the limit is refused before any byte is read.
// Errors: bi_login_failed for a body over the limit, bi_transport_error for
// the rest.
template <class WantsBody>
Result<BiReply> send(http::HttpClient& client, const http::Request& request, WantsBody wants_body) {
  BiReply reply;
  // A callback stops the transfer just by returning false; these two flags keep the reason, so the
  // error that stream then returns can be interpreted below.
  bool too_large = false;
  bool skipped = false;
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& head) {
            // Status and headers are stored before any stop, because a stopped stream yields an
            // error without a status; a skipped reply consists of these two alone.
            reply.status = head.status;
            reply.headers = head.headers;
            if (!wants_body(head.status)) {
              skipped = true;
              return false;
            }
            if (auto declared = head.header("content-length")) {
              std::uint64_t length = 0;
              const auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
              // A number too big for 64 bits is certainly over the limit. A value that is not
              // entirely a number is ignored here, since on_data enforces the limit on the bytes
              // that really arrive.
              if (error == std::errc::result_out_of_range ||
                  (error == std::errc() && end == declared->data() + declared->size() && length > kMaxBiBodyBytes)) {
                too_large = true;
                return false;
              }
            }
            return true;
          },
      .on_data =
          [&](std::string_view chunk) {
            // The body never exceeds the limit, so the subtraction cannot wrap. With 1,048,000
            // bytes held, a chunk of 576 still fits and one of 577 stops the transfer.
            if (chunk.size() > kMaxBiBodyBytes - reply.body.size()) {
              too_large = true;
              return false;
            }
            reply.body.append(chunk);
            return true;
          },
  };
  auto status = client.stream(request, handler);
  if (!status) {
    // The size limit is tested first, so our own stop is not reported as a network failure.
    if (too_large) return fail(bi_login_failed());
    // Only our own stop counts as success. A time-out or another fault remains a transport error
    // even when the body was not wanted.
    if (skipped && status.error().kind == http::HttpErrorKind::stopped) return reply;
    return fail(bi_transport_error(status.error()));
  }
  reply.status = *status;
  return reply;
}

bool only_200(long status) { return status == 200; }
bool no_body(long) { return false; }

// The absolute `path` on the dashboard's origin.
Result<Url> join(const Url& dashboard, std::string_view path) {
  // Resolving an absolute path against the dashboard keeps its scheme, host and port and replaces
  // its path, query and fragment.
  auto url = parse_url(path, dashboard);
  if (!url) return fail(bi_url_invalid());
  return std::move(*url);
}

// Tab and the visible ASCII characters (space included).
bool is_header_text(std::string_view text) {
  for (const char c : text) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
    // below 0x20, or above 0x7e.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool is_positive_integer(const nlohmann::json& value) {
  // The unsigned case must come first: is_number_integer is true for unsigned values too, and
  // reading one above the int64 range as signed could turn it negative.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
  return false;
}

// result.id of a JSON body, which is wiped once parsed.
const nlohmann::json* result_member(const nlohmann::json& document, std::string_view name) {
  const nlohmann::json* result = find_json_member(document, "result");
  return result == nullptr ? nullptr : find_json_member(*result, name);
}

nlohmann::json parse_and_wipe(SecretString& body) {
  // The body is cleared whether or not parsing succeeds. A text that cannot be parsed becomes a
  // discarded value instead of an error, so callers must check the members they look up.
  auto document = json::parse_lenient(body.view(), json::kMaxRecordDepth);
  body.clear();
  return document ? std::move(*document) : nlohmann::json(nlohmann::json::value_t::discarded);
}

bool is_cookie_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxCookieNameBytes) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The session cookies of a Cookie header text.
Result<std::vector<BiCookie>> read_cookie_header(std::string_view header) {
  if (!is_header_text(header)) return fail(bi_login_failed());
  std::vector<BiCookie> cookies;
  while (true) {
    const auto end = header.find(';');
    const std::string_view piece = trim_spaces(header.substr(0, end));
    const auto equals = piece.find('=');
    // An empty piece has no "=" either, so an empty header or a trailing ";" fails the whole
    // reading; no malformed cookie is skipped.
    if (equals == std::string_view::npos) return fail(bi_login_failed());
    const std::string_view name = piece.substr(0, equals);
    // Only the first "=" separates, so "session=a=b; t=1" gives session the value "a=b" and t the
    // value "1".
    const std::string_view value = piece.substr(equals + 1);
    if (!is_cookie_name(name) || value.empty() || value.size() > kMaxCookieValueBytes) {
      return fail(bi_login_failed());
    }
    // Checked before adding: the 32nd cookie is accepted, a 33rd fails the check instead of being
    // dropped.
    if (cookies.size() == kMaxCookies) return fail(bi_login_failed());
    cookies.push_back(BiCookie{std::string(name), SecretString(value)});
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return cookies;
}

}  // namespace

Error bi_transport_error(const http::HttpError& error) {
  return error.is_timeout() ? bi_timeout() : bi_network();
}

Result<BiSession> bi_sign_in(const BiCredentials& credentials, const BiClientSettings& settings) {
  // 1-3. The address, the client of this check, the record.
  auto dashboard = parse_dashboard_url(credentials.dashboard_url);
  if (!dashboard) return fail(dashboard.error());
  // With cookies on, a cookie set by the sign-in page goes back with the form, and the session
  // cookie goes with the later reads.
  auto client = http::HttpClient::create({
      .https_only = true,
      .connect_timeout = settings.connect_timeout,
      .total_timeout = settings.total_timeout,
      .user_agent = std::string(kBiUserAgent),
      .cookies = true,
      .extra_ca_file = settings.extra_ca_file,
      .resolve = {},
      .no_proxy = false,
  });
  if (!client) return fail(bi_transport_error(client.error()));
  // The address has already passed, so what can still fail here is the user name or the password.
  // This must stay ahead of the first request, so that an incomplete record sends nothing.
  if (auto checked = check_bi_credentials(credentials); !checked) return fail(checked.error());

  // 4-5. The sign-in page and its form token.
  auto login = join(*dashboard, "/login/");
  if (!login) return fail(login.error());
  const std::string login_address = login->href();
  auto page = send(**client, {.method = http::Method::get, .url = login_address}, only_200);
  if (!page) return fail(page.error());
  if (page->status == 429) return fail(bi_rate_limited());
  if (page->status != 200) return fail(bi_login_failed());
  auto token = find_csrf_token(page->body.view());
  if (!token) return fail(token.error());

  // 6-7. The form, judged by its status alone.
  SecretString form;
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"username", credentials.username}, {"password", credentials.password.view()}, {"csrf_token", token->view()}};
  // Values are encoded so that they cannot break the form apart: a password "a&b" is sent as
  // "a%26b". The names are plain letters and "_" and need no encoding.
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form.append("&");
    form.append(name);
    form.append("=");
    std::string encoded = form_urlencode(value);
    form.append(encoded);
    // The encoded copy is an ordinary string that can hold the password or token, so it is wiped
    // on each round.
    wipe_string(encoded);
  }
  const std::string origin = ascii_origin(*dashboard);
  auto posted = send(**client,
                     {.method = http::Method::post,
                      .url = login_address,
                      .headers = {{"Origin", origin}, {"Referer", login_address}},
                      .body = form.view(),
                      .content_type = "application/x-www-form-urlencoded"},
                     no_body);
  if (!posted) return fail(posted.error());
  // A redirect is only inspected, not followed. Reaching this point does not prove the sign-in;
  // the profile read does.
  if (posted->status >= 300 && posted->status <= 399) {
    const auto location = posted->header("location");
    if (!location || !is_header_text(*location)) return fail(bi_login_failed());
    // Location may be relative, so it is resolved against the sign-in address:
    // "/superset/welcome/" lands on the dashboard's own origin and passes.
    auto target = parse_url(*location, *login);
    if (!target) return fail(bi_login_failed());
    if (!same_bi_origin(*target, *dashboard) || !target->username.empty() || !target->password.empty()) {
      return fail(bi_redirect_blocked());
    }
  } else if (posted->status != 200) {
    return fail(bi_login_failed());
  }

  // 8. The profile proves the sign-in took, for this very user.
  auto me = join(*dashboard, "/api/v1/me/");
  if (!me) return fail(me.error());
  auto profile = send(**client, {.method = http::Method::get, .url = me->href()}, only_200);
  if (!profile) return fail(profile.error());
  if (profile->status != 200) return fail(bi_login_failed());
  {
    // The inner scope ends the parsed document before the next request; `id` and `username` point
    // into it and must not leave the scope.
    const auto document = parse_and_wipe(profile->body);
    const auto* id = result_member(document, "id");
    const auto* username = result_member(document, "username");
    // is_string has to precede get_ref, which throws on another type. The names must match byte
    // for byte, so "Ana" does not pass for "ana".
    if (!id || !is_positive_integer(*id) || !username || !username->is_string() ||
        username->get_ref<const std::string&>() != credentials.username) {
      return fail(bi_login_failed());
    }
  }

  // 9. The dashboard record proves access to this dashboard. The
  // identifier is already percent-encoded as one segment by the parser.
  auto record_address = join(*dashboard, "/api/v1/dashboard/");
  if (!record_address || record_address->path.empty()) return fail(bi_url_invalid());
  // The joined path ends in "/", so its last segment is empty and is replaced here: the dashboard
  // "/superset/dashboard/7/" is read at "/api/v1/dashboard/7".
  record_address->path.back() = dashboard_identifier(*dashboard);
  auto record = send(**client, {.method = http::Method::get, .url = record_address->href()}, only_200);
  if (!record) return fail(record.error());
  // A missing dashboard and a forbidden one give the same answer.
  if (record->status == 403 || record->status == 404) return fail(bi_forbidden());
  if (record->status == 429) return fail(bi_rate_limited());
  if (record->status != 200) return fail(bi_login_failed());
  {
    const auto document = parse_and_wipe(record->body);
    const auto* id = result_member(document, "id");
    if (!id || !is_positive_integer(*id)) return fail(bi_login_failed());
  }

  // 10. The cookies the store would send to the origin's root.
  auto root = join(*dashboard, "/");
  if (!root) return fail(root.error());
  auto header = (*client)->cookie_header_for(root->href());
  // The outer test catches a failed lookup, the inner one a lookup that gave no header; without
  // cookies there is no session to hand over.
  if (!header || !*header) return fail(bi_login_failed());
  auto cookies = read_cookie_header((*header)->view());
  if (!cookies) return fail(cookies.error());

  // 11. The client and its store go with this scope.
  return BiSession{std::move(*dashboard), bi_status_of(credentials), std::move(*cookies)};
}

}  // namespace tesmora::bi
