/*
 * Sends the sync engine's authenticated requests and turns the replies into JSON values. Both
 * listings first pass through ensure_signed_in_account, then build a path and hand it to
 * api_request_json, which reads the token from the session the connection holds at that moment.
 * That order matters because api_request_json sends whatever token is there, even an expired one.
 * A failure at any step ends the call with that step's error.
 */
#include "tavrimeno/sync_service.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"
#include "tavrimeno/connection_check.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_text.hpp"

namespace tesmora::tavrimeno {

namespace {

constexpr std::chrono::seconds kFreshSessionMargin{30};
constexpr std::size_t kMaxReplyDepth = 128;

}  // namespace

ConnectResult<void> ensure_signed_in_account(TavrimenoConnection& connection) {
  if (!connection.session) return std::unexpected(errors::not_signed_in());
  // With the clock at 12:00:00, a session ending at 12:00:30 runs the check, while one ending at
  // 12:00:31 is used as it is.
  if (connection.session->expires_at <= connection.settings.now() + kFreshSessionMargin) {
    auto report = check_connection_request(connection);
    if (!report) return std::unexpected(report.error());
  }
  // Needed on both paths, since a session that is still fresh may have no profile. Only success
  // counts here; the account itself is dropped.
  auto account = signed_in_account(connection);
  if (!account) return std::unexpected(account.error());
  return {};
}

ConnectResult<nlohmann::json> api_request_json(TavrimenoConnection& connection, http::Method method,
                                               std::string_view path, const nlohmann::json* body,
                                               std::size_t max_answer_bytes) {
  if (!connection.session) return std::unexpected(errors::not_signed_in());
  // Declared outside the if because the call below keeps only a pointer to this text, which must
  // live until the send returns.
  std::optional<SecretString> body_text;
  if (body) body_text.emplace(json::to_compact_json(*body));
  const ApiCall call{
      .method = method,
      .path = path,
      .access_token = &connection.session->access_token,
      .json_body = body_text ? &*body_text : nullptr,
      .max_answer_bytes = max_answer_bytes,
  };
  auto response = send_api_call(connection, connection.session->environment, call);
  if (!response) return std::unexpected(response.error());
  auto value = json::parse_strict(response->body.view(), kMaxReplyDepth);
  if (!value) return std::unexpected(errors::invalid_response());
  return std::move(*value);
}

ConnectResult<nlohmann::json> list_companies(TavrimenoConnection& connection) {
  if (auto fresh = ensure_signed_in_account(connection); !fresh) return std::unexpected(fresh.error());
  // Read after the refresh, which may have changed the connection.
  auto account = signed_in_account_context(connection);
  if (!account) return std::unexpected(account.error());
  const std::string path = "/workspaces/" + encode_path_segment(account->workspace_id) + "/companies";
  return api_request_json(connection, http::Method::get, path);
}

ConnectResult<nlohmann::json> list_export_formats(TavrimenoConnection& connection, std::string_view company_id) {
  // Tested before the refresh, so a bad id costs no request, and the id can be appended below
  // without encoding.
  if (!is_uuid_text(company_id)) return std::unexpected(errors::sync_invalid());
  if (auto fresh = ensure_signed_in_account(connection); !fresh) return std::unexpected(fresh.error());
  std::string path = "/companies/";
  path.append(company_id).append("/sync/formats");
  return api_request_json(connection, http::Method::get, path);
}

}  // namespace tesmora::tavrimeno
