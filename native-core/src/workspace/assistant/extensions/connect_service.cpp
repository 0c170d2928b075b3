// connect_extension_service: saving a connector token of the Tavrimeno
// space, or checking, signing in to, verifying and saving the connection of
// an extension service. The credentials lock is taken only for the vault
// edit at the end; the sign-in and the verification run without it, so a
// slow service never holds up another request's vault work.
#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "tavrimeno/record_json.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/credential_edits.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/extension_requests.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"
#include "workspace/assistant/extensions/service_sign_in.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

// The limits are inclusive and count bytes. The token limits apply to connector tokens and service
// tokens alike.
constexpr std::size_t kMinTokenBytes = 12;
constexpr std::size_t kMaxServiceTokenBytes = 8'192;
constexpr std::size_t kMaxUsernameBytes = 256;
constexpr std::size_t kMaxPasswordBytes = 4'096;

bool valid_token(std::string_view token) {
  return token.size() >= kMinTokenBytes && token.size() <= kMaxServiceTokenBytes && !contains_unicode_whitespace(token);
}

// Replaces the saved value under `key`, under the credentials lock.
Result<void> save_connection(Assistant& assistant, const std::string& key, const SecretString& value) {
  return edit_credentials(assistant, [&](AssistantCredentials& next) -> Result<void> {
    // Adds the key or overwrites its earlier value. The clone leaves the caller's secret intact,
    // since copies of a SecretString are explicit.
    next.connections.insert_or_assign(key, value.clone());
    return {};
  });
}

Result<nlohmann::json> save_connector_token(Assistant& assistant, std::string_view space_id,
                                            std::string_view connection_id, const nlohmann::json& data) {
  // The trimmed token itself becomes the saved value, not a JSON text as for the extension
  // services. No request is sent to the service, so the answer says only that a token is stored.
  const SecretString token(trim_unicode_whitespace(json_str(data, "token")));
  if (!valid_token(token.view())) return fail(invalid_service_token());
  if (auto saved = save_connection(assistant, connection_key(space_id, connection_id), token); !saved) {
    return fail(saved.error());
  }
  return nlohmann::json{{"configured", true}};
}

// The requests that prove `credential` good for the candidate connection.
Result<void> verify_connection(ServiceClient client, std::string_view service_id, const nlohmann::json& candidate,
                               std::string_view credential) {
  Result<nlohmann::json> reply;
  // Plane takes two steps: the first request tests the token, the second whether it can list the
  // projects of the chosen workspace. The second runs only if the first succeeded, and its reply
  // replaces the first, so the check below sees whichever failed. One project per page keeps the
  // reply small.
  if (service_id == "plane") {
    reply = service_get(client, candidate, service_id, credential, "api/v1/users/me/");
    if (reply) {
      const std::string projects = "api/v1/workspaces/" + candidate.at("workspace").get<std::string>() + "/projects/";
      reply = service_get(client, candidate, service_id, credential, projects, {{"per_page", "1"}});
    }
  } else if (service_id == "umami") {
    reply = service_post_empty(client, candidate, service_id, credential, "api/auth/verify");
  } else {
    // Reached for "superset", the only other id that connect_extension_service passes on. It asks
    // for a single dashboard.
    reply = service_get(client, candidate, service_id, credential, "api/v1/dashboard/",
                        {{"q", "(page:0,page_size:1)"}});
  }
  if (!reply) return fail(reply.error());
  return {};
}

// Works from cheap to costly: all input is checked before the first request goes out, then come
// the sign-in, the verification and last the vault edit. A failure at any step returns before the
// edit, so an earlier saved connection stays in place.
Result<nlohmann::json> connect_service(Assistant& assistant, std::string_view space_id, std::string_view service_id,
                                       const nlohmann::json& data) {
  auto origin = parse_service_origin(json_str(data, "base_url"));
  if (!origin) return fail(origin.error());

  ExtensionConnection connection;
  connection.base_url = origin->href();
  // Plane is always connected by token, whatever "auth" the data holds; the other services must
  // name one of the two methods.
  connection.auth = service_id == "plane" ? "token" : json_str(data, "auth");
  if (connection.auth != "token" && connection.auth != "password") {
    return fail(invalid_auth_choice());
  }
  // Token and username are trimmed, but the password is taken exactly as sent, because white space
  // can be part of it.
  connection.token = SecretString(trim_unicode_whitespace(json_str(data, "token")));
  connection.username = std::string(trim_unicode_whitespace(json_str(data, "username")));
  connection.password = SecretString(json_str(data, "password"));
  // Only the fields of the chosen method are tested. A password login therefore passes with an
  // empty token, and a token connection with an empty username and password.
  if (connection.auth == "password") {
    if (connection.username.empty() || connection.username.size() > kMaxUsernameBytes ||
        connection.password.empty() || connection.password.size() > kMaxPasswordBytes) {
      return fail(service_login_missing());
    }
  } else if (!valid_token(connection.token.view())) {
    return fail(invalid_service_token());
  }
  // Only Plane has a workspace, and its slug later becomes part of a request path. For the other
  // services the member stays empty.
  if (service_id == "plane") {
    auto slug = check_selection_id(json_str(data, "workspace"), "workspace slug");
    if (!slug) return fail(slug.error());
    connection.workspace = std::move(*slug);
  }

  // The candidate as the service routines read a saved connection; its
  // secret strings are wiped when the request ends, however it ends.
  nlohmann::json candidate = {
      {"auth", connection.auth},          {"base_url", connection.base_url}, {"password", connection.password.view()},
      {"token", connection.token.view()}, {"username", connection.username}, {"workspace", connection.workspace}};
  // Holds a reference and is declared after candidate, so it is destroyed first and its destructor
  // still finds the value alive on every return below.
  struct Wipe {
    nlohmann::json& value;
    ~Wipe() { tavrimeno::detail::wipe_json_strings(value); }
  } wipe{candidate};

  const ServiceClient client{assistant.http(), assistant.settings().service_request_timeout};
  // This credential serves the verification only. What gets saved is the token or login in
  // connection, not the outcome of this sign-in.
  auto credential = service_session_token(client, service_id, candidate);
  if (!credential) return fail(credential.error());
  if (auto verified = verify_connection(client, service_id, candidate, credential->view()); !verified) {
    return fail(verified.error());
  }

  // Set only after the verification succeeded, so a connection saved here carries the time of a
  // working check.
  connection.verified_at = format_rfc3339(assistant.now());
  const SecretString saved_text = write_extension_connection(connection);
  // Made from the very text that is saved, so the answer shows what the vault holds, without token
  // or password. It is returned only if the save succeeds.
  nlohmann::json summary = extension_connection_summary(saved_text.view());
  if (auto saved = save_connection(assistant, connection_key(space_id, service_id), saved_text); !saved) {
    return fail(saved.error());
  }
  return nlohmann::json{{"config", std::move(summary)}, {"configured", true}};
}

}  // namespace

Result<nlohmann::json> connect_extension_service(Assistant& assistant, std::string_view space_id,
                                                 const nlohmann::json& data) {
  const std::string_view connection_id = json_str(data, "connection");
  if (connection_id == "plane" || connection_id == "umami" || connection_id == "superset") {
    return connect_service(assistant, space_id, connection_id, data);
  }
  // Connector tokens are accepted in one space only: "fastmail" is saved for "tavrimeno", but in
  // another space it falls through to the unknown-connection error.
  if (space_id == kConnectorSpaceId && (connection_id == kMailConnectionId || connection_id == kCrmConnectionId)) {
    return save_connector_token(assistant, space_id, connection_id, data);
  }
  return fail(unknown_tavrimeno_connection());
}

}  // namespace tesmora::workspace::assistant::extensions
