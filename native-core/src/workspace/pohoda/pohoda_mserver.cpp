/*
 * Checks whether a POHODA mServer answers at a local address and stores the outcome for the room.
 * The state path only reads the store, while check and discover go through check_and_save, which
 * runs the network check and saves only on success. run_mserver_check orders its steps so that no
 * request goes out before the resolved addresses have passed the local test. Status codes and
 * transfer failures become fixed errors.
 */
#include "workspace/pohoda/pohoda_mserver.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/secret.hpp"
#include "core/time_text.hpp"
#include "http/http_client.hpp"
#include "json/members.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/pohoda/pohoda_mserver_address.hpp"
#include "workspace/pohoda/pohoda_mserver_errors.hpp"
#include "workspace/pohoda/pohoda_mserver_store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// The answer's status code decides before its body: a non-200 answer is
// judged by its code even when its body broke off or was too long.
Error status_error(long status) {
  // Callers pass codes other than 200. A 302 counts as a redirect, 401 and 403 as a refused login,
  // and the rest, such as 404, 500 or even 204, share the general error.
  if (status >= 300 && status <= 399) {
    return mserver_redirected();
  }
  if (status == 401 || status == 403) {
    return mserver_login_refused();
  }
  return mserver_error_status();
}

Error transfer_error(const http::HttpError& error) {
  if (!error.after_status()) {
    // Nothing could be sent at all; every other failure before the status
    // means the mServer did not answer.
    if (error.kind == http::HttpErrorKind::unavailable || error.kind == http::HttpErrorKind::refused_address ||
        error.kind == http::HttpErrorKind::refused_header) {
      return mserver_connection_unprepared();
    }
    return mserver_no_response();
  }
  // A 401 with an oversized body is therefore reported as a refused login; the two body errors
  // below are left for a 200.
  if (error.status != 200) return status_error(error.status);
  if (error.kind == http::HttpErrorKind::body_too_large) {
    return mserver_status_too_long();
  }
  return mserver_response_interrupted();
}

std::optional<Error> login_error(std::string_view username, std::string_view password) {
  // Limits count bytes and are inclusive: a user name of 200 passes, 201 fails, and č in UTF-8
  // takes two. A colon is refused because Basic login splits at the first one: user "a:b" with
  // password "c" would be read as user "a" with password "b:c".
  if (username.size() > kMserverUserLimit || password.size() > kMserverPasswordLimit ||
      username.find_first_of(":\r\n") != std::string_view::npos) {
    return mserver_login_invalid();
  }
  // run_mserver_check decides by the user name alone whether to send a login, so a lone password
  // would be dropped silently. Both fields empty means no login.
  if (username.empty() && !password.empty()) {
    return mserver_username_missing();
  }
  return std::nullopt;
}

// "Basic " and the Base64 of "user:password", built in wiped buffers only.
SecretString login_header_value(std::string_view username, std::string_view password) {
  SecretString pair(username);
  pair.append(":");
  pair.append(password);
  std::string encoded = base64_encode(pair.view());
  SecretString value("Basic ");
  value.append(encoded);
  // Base64 is trivially decoded, so this ordinary string needs wiping as much as the pair does.
  wipe_string(encoded);
  return value;
}

nlohmann::json check_reply(const MserverCheck& check, std::string_view checked_at, nlohmann::json result) {
  return nlohmann::json{
      {"checked_at", checked_at}, {"credentials_saved", false}, {"result", std::move(result)}, {"url", check.url}};
}

Result<nlohmann::json> check_and_save(std::shared_ptr<platform::NameResolver> resolver, Workspace& workspace,
                                      std::string_view room_id, std::string_view url, std::string_view username,
                                      std::string_view password) {
  auto check = run_mserver_check(std::move(resolver), url, username, password);
  // A failed check returns before the save, so the room keeps its earlier result.
  if (!check) return fail(check.error());
  nlohmann::json result = mserver_status_json(check->status);
  const std::string checked_at = now_rfc3339();
  if (auto saved = save_mserver_check(workspace.store(), room_id, check->url, result, checked_at); !saved) {
    return fail(saved.error());
  }
  return check_reply(*check, checked_at, std::move(result));
}

}  // namespace

Result<MserverCheck> run_mserver_check(std::shared_ptr<platform::NameResolver> resolver, std::string_view url,
                                       std::string_view username, std::string_view password,
                                       std::chrono::milliseconds request_limit) {
  auto address = parse_mserver_address(url);
  if (!address) return fail(address.error());
  auto resolved = resolve_mserver_host(std::move(resolver), *address);
  if (!resolved) return fail(resolved.error());
  // One address outside the local ranges refuses the whole host; the list is not filtered, so a
  // name with one private and one public address fails.
  for (const auto& ip : *resolved) {
    if (!is_local_mserver_address(ip)) {
      return fail(mserver_address_not_local());
    }
  }
  if (auto refused = login_error(username, password)) return fail(std::move(*refused));

  // No proxy, no redirects (the client never follows them), the host pinned
  // to the addresses vetted above so libcurl cannot resolve it again.
  auto client = http::HttpClient::create({.https_only = false,
                                          .connect_timeout = request_limit,
                                          .total_timeout = request_limit,
                                          .resolve = mserver_address_pins(*address, *resolved),
                                          .no_proxy = true});
  if (!client) return fail(mserver_connection_unprepared());
  // Changes a copy, since address->url is returned at the end without the status path. The request
  // goes to "/status", or to "/status?companyDetail" when a user name is given.
  Url target = address->url;
  target.path = {"status"};
  const bool with_login = !username.empty();
  if (with_login) target.query = "companyDetail";
  http::Request request{.method = http::Method::get, .url = target.href()};
  SecretString login;
  if (with_login) {
    login = login_header_value(username, password);
    request.headers.push_back({"STW-Authorization", login.view()});
  }

  auto answer = (*client)->fetch(request, kMserverBodyLimit);
  // Comes after fetch because the header was built from a view of this buffer, and before the
  // error returns so that failures clear it too.
  login.clear();
  if (!answer) return fail(transfer_error(answer.error()));
  if (answer->head.status != 200) return fail(status_error(answer->head.status));
  auto status = read_mserver_status(answer->body.view());
  if (!status) return fail(status.error());
  return MserverCheck{address->url.href(), std::move(*status)};
}

Result<nlohmann::json> handle_pohoda_mserver_action_with(std::shared_ptr<platform::NameResolver> resolver,
                                                         std::string_view room_id, std::string_view path,
                                                         Workspace& workspace, const nlohmann::json& data) {
  if (path == "tavrimeno/pohoda/mserver/state") return read_mserver_state(workspace.store(), room_id);
  if (path == "tavrimeno/pohoda/mserver/check") {
    // The request data is the caller's; the copies made from it here are
    // wiped when the check ends.
    const SecretString username(json_str(data, "username"));
    const SecretString password(json_str(data, "password"));
    return check_and_save(std::move(resolver), workspace, room_id, json_str(data, "url"), username.view(),
                          password.view());
  }
  if (path == "tavrimeno/pohoda/mserver/discover") {
    auto saved = read_mserver_check_url(workspace.store(), room_id);
    if (!saved) return fail(saved.error());
    // A saved address is the only one tried; the default serves a room with none, not as a second
    // attempt.
    const std::string url = saved->value_or(std::string(kDefaultMserverAddress));
    auto checked = check_and_save(std::move(resolver), workspace, room_id, url, {}, {});
    // Only this code is replaced; a refused login or a redirect, for example, reaches the caller
    // unchanged, as something did answer there.
    if (!checked && checked.error().code == "pohoda_unreachable") {
      return fail(pohoda_api_not_found());
    }
    return checked;
  }
  return fail(mserver_action_unknown());
}

Result<nlohmann::json> handle_pohoda_mserver_action(std::string_view room_id, std::string_view path,
                                                    Workspace& workspace, const nlohmann::json& data) {
  return handle_pohoda_mserver_action_with(platform::system_name_resolver(), room_id, path, workspace, data);
}

}  // namespace tesmora::workspace
