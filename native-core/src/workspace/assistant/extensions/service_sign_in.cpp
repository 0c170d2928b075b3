/*
 * Turns a saved connection into the credential for a service read. A token connection is answered
 * from its own "token" member; any other is looked up in sign_in_route, its user name and password
 * are written into a JSON body, and the token is taken from the member the route names. Secrets
 * pass through buffers that are wiped: the body is built in a SecretString, and the parsed reply
 * is held in a WipedReply until the function returns.
 */
#include "workspace/assistant/extensions/service_sign_in.hpp"

#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "tavrimeno/record_json.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

struct SignInRoute {
  std::string_view path;
  std::string_view token_member;
  bool superset_body;  // adds "provider":"db" and "refresh":false
};

// A service without a route here, such as "plane", can be used only through a token connection;
// service_session_token answers service_no_session for it otherwise.
std::optional<SignInRoute> sign_in_route(std::string_view service_id) {
  if (service_id == "umami") return SignInRoute{"api/auth/login", "token", false};
  if (service_id == "superset") return SignInRoute{"api/v1/security/login", "access_token", true};
  return std::nullopt;
}

// Appends the connection's member `name` as JSON, null when it is missing.
void append_member(SecretString& out, const nlohmann::json& connection, const char* name) {
  const nlohmann::json* member = find_json_member(connection, name);
  if (member == nullptr) {
    out.append("null");
  } else if (member->is_string()) {
    tavrimeno::detail::append_json_string(out, member->get_ref<const std::string&>());
  } else {
    // A password saved as a number, say 1234, passes through this ordinary string, so it is wiped
    // once it has been appended.
    std::string text = json::to_compact_json(*member);
    out.append(text);
    wipe_string(text);
  }
}

// The body, keys in ascending order, in a wiped buffer.
SecretString sign_in_body(const SignInRoute& route, const nlohmann::json& connection) {
  SecretString body(R"({"password":)");
  append_member(body, connection, "password");
  // "provider" and "refresh" sort between "password" and "username", so they are spliced in here
  // to keep the keys ascending.
  if (route.superset_body) body.append(R"(,"provider":"db","refresh":false)");
  body.append(R"(,"username":)");
  append_member(body, connection, "username");
  body.append("}");
  return body;
}

// Wipes the strings of a parsed sign-in reply (they hold session tokens).
struct WipedReply {
  // The destructor runs on every way out of service_session_token, so a token that came with a
  // two-factor demand is wiped as well.
  nlohmann::json value;
  ~WipedReply() { tavrimeno::detail::wipe_json_strings(value); }
};

}  // namespace

Result<SecretString> service_session_token(ServiceClient client, std::string_view service_id,
                                           const nlohmann::json& connection) {
  const nlohmann::json* auth = find_json_member(connection, "auth");
  if (auth != nullptr && auth->is_string() && auth->get_ref<const std::string&>() == "token") {
    return SecretString(json_str(connection, "token"));
  }
  const auto route = sign_in_route(service_id);
  if (!route) return fail(service_no_session());
  auto url = service_url(connection, route->path);
  if (!url) return fail(url.error());

  // The request is filled from a view of `body`, which therefore has to live until
  // read_service_reply has returned.
  const SecretString body = sign_in_body(*route, connection);
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.body = body.view();
  request.content_type = "application/json";
  request.total_timeout = client.timeout;
  auto parsed = read_service_reply(client.http, request);
  if (!parsed) return fail(parsed.error());
  // Moved, not copied: a copy would leave the token behind in `parsed`, whose strings nothing
  // wipes.
  const WipedReply reply{std::move(*parsed)};

  if (member_is_true(reply.value, "requiresTwoFactor")) {
    return fail(two_factor_required());
  }
  const std::string_view token = json_str(reply.value, route->token_member);
  if (token.empty()) return fail(service_no_session());
  // `token` is a view into `reply`; the returned SecretString is built from it before `reply` is
  // destroyed and its strings are wiped.
  return SecretString(token);
}

}  // namespace tesmora::workspace::assistant::extensions
