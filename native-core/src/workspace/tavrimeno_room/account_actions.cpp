/*
 * Handles account requests: signing in and out, choosing a company, binding the sync room to it
 * and building the address of a connection's set-up page. Failures of the Tavrimeno client pass
 * through account_from_connect() or to_error() and so become ordinary errors. A company has to be
 * listed as active for the account before it is accepted or bound. The store is touched only in
 * bind_room_to_company(), after its request for the company list.
 */
#include "workspace/tavrimeno_room/account_actions.hpp"

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "tavrimeno/connection_check.hpp"
#include "tavrimeno/saved_login.hpp"
#include "tavrimeno/sign_in.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// Both ends are allowed. The range lies well inside 32 bits, so a year bound here passes the check
// in load_sync_room_context().
constexpr std::int64_t kFirstAccountYear = 2000;
constexpr std::int64_t kLastAccountYear = 2200;

// Takes the result by value so that its content can be moved out; only the error is translated.
template <class T>
Result<T> account_from_connect(tavrimeno::ConnectResult<T> result) {
  if (!result) return fail(tavrimeno::to_error(result.error()));
  return std::move(*result);
}

// Checks the length and the characters, not where the hyphens stand; whether the company exists is
// left to the list lookup.
bool has_company_id_shape(std::string_view id) {
  if (id.size() != 36) return false;
  for (const char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

// True when the list's "data" array holds an entry whose "id" is the text
// `company_id` and whose "is_active" is the boolean true.
bool lists_active_company(const nlohmann::json& companies, std::string_view company_id) {
  const nlohmann::json* data = find_json_member(companies, "data");
  // A reply without a "data" array counts as an empty list, so callers answer
  // company_not_available().
  if (data == nullptr || !data->is_array()) return false;
  for (const auto& company : *data) {
    const nlohmann::json* id = find_json_member(company, "id");
    // The type test has to come before get_ref, which throws on a value that is not a string.
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != company_id) continue;
    // An inactive match does not end the search, so a later active entry with the same id still
    // counts.
    if (member_is_true(company, "is_active")) return true;
  }
  return false;
}

// The binding year: a JSON integer (a float such as 2026.0 is refused like
// 2026.5) from 2000 to 2200.
std::optional<std::int64_t> binding_year(const nlohmann::json& data) {
  const nlohmann::json* year = find_json_member(data, "accounting_year");
  if (year == nullptr) return std::nullopt;
  std::int64_t value = 0;
  // Tested first because is_number_integer() is also true for unsigned values. The upper limit is
  // compared while the value is still unsigned, so the cast after it always fits.
  if (year->is_number_unsigned()) {
    const auto unsigned_value = year->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(kLastAccountYear)) return std::nullopt;
    value = static_cast<std::int64_t>(unsigned_value);
  } else if (year->is_number_integer()) {
    // Reached by negative numbers from parsed JSON and by integers that were stored as signed, so
    // the lower limit below is still needed.
    value = year->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (value < kFirstAccountYear || value > kLastAccountYear) return std::nullopt;
  return value;
}

// Both members come from one report, so `signed_in` is false exactly when there is no report.
nlohmann::json account_reply(const tavrimeno::TavrimenoConnection& connection) {
  auto report = tavrimeno::signed_in_account(connection);
  return nlohmann::json{{"report", report ? tavrimeno::connection_report_to_value(*report) : nlohmann::json(nullptr)},
                        {"signed_in", report.has_value()}};
}

}  // namespace

// The outer optional tells whether the path belongs here, the inner Result how the action went. A
// failed sign-in is therefore a value holding an error, while nullopt leaves the path to the
// caller.
std::optional<Result<nlohmann::json>> handle_sign_in_action(Workspace& workspace,
                                                            tavrimeno::TavrimenoConnection& connection,
                                                            std::string_view path, const nlohmann::json& data) {
  const auto& secrets = *workspace.secrets();
  if (path == "tavrimeno/sign-in") {
    // This path and "tavrimeno/login/use" share one function and differ only in the login source
    // they pass.
    return account_from_connect(tavrimeno::use_saved_login(secrets, connection, data, tavrimeno::LoginSource::request));
  }
  if (path == "tavrimeno/login/use") {
    return account_from_connect(tavrimeno::use_saved_login(secrets, connection, data, tavrimeno::LoginSource::saved));
  }
  if (path == "tavrimeno/mfa")
    return account_from_connect(tavrimeno::verify_mfa_and_save_login(secrets, connection, data));
  if (path == "tavrimeno/resend-mfa") {
    // This outcome is not JSON yet, so it is converted here instead of going through
    // account_from_connect().
    auto outcome = tavrimeno::resend_mfa_request(connection);
    if (!outcome) return fail(tavrimeno::to_error(outcome.error()));
    return tavrimeno::login_outcome_to_value(*outcome);
  }
  if (path == "tavrimeno/sign-out") return nlohmann::json{{"signed_out", tavrimeno::logout_request(connection)}};
  if (path == "tavrimeno/login/status") return tavrimeno::saved_login_status(secrets);
  if (path == "tavrimeno/login/forget") return account_from_connect(tavrimeno::forget_saved_login(secrets, connection));
  if (path == "tavrimeno/login/cancel") return tavrimeno::cancel_pending_login(connection);
  if (path == "tavrimeno/account") return account_reply(connection);
  if (path == "tavrimeno/companies") return account_from_connect(tavrimeno::list_companies(connection));
  return std::nullopt;
}

// Goes from cheap to costly: the shape is checked without a request, then the list, then the
// company's own detail. Each step runs only if the one before it passed.
Result<nlohmann::json> check_company_choice(tavrimeno::TavrimenoConnection& connection, std::string_view company_id) {
  if (!has_company_id_shape(company_id)) return fail(company_id_shape());
  auto companies = account_from_connect(tavrimeno::list_companies(connection));
  if (!companies) return fail(companies.error());
  if (!lists_active_company(*companies, company_id)) return fail(company_not_available());
  // The id is one encoded path segment, so even a text of hyphens cannot
  // reach another endpoint with the account's token.
  auto detail = account_from_connect(tavrimeno::api_request_json(
      connection, http::Method::get, "/companies/" + tavrimeno::encode_path_segment(company_id)));
  if (!detail) return fail(detail.error());
  // The shape check above keeps `company_id` from being empty, so only a
  // text "id" can match.
  if (json_str(*detail, "id") != company_id) {
    return fail(company_mismatch());
  }
  // Gives null for a missing member, so the reply always has "ico" and "name". `detail` is known
  // to be an object here, because its text "id" matched.
  const auto member = [&](const char* name) {
    const auto found = detail->find(name);
    return found == detail->end() ? nlohmann::json(nullptr) : *found;
  };
  return nlohmann::json{{"ico", member("ico")}, {"id", company_id}, {"name", member("name")}};
}

// Refuses a bad year before any request is made. The id gets no shape check; it has to equal the
// id of an active entry in the list.
Result<nlohmann::json> bind_room_to_company(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                            const tavrimeno::AccountContext& account, const nlohmann::json& data) {
  const std::string company_id(json_str(data, "company_id"));
  const auto year = binding_year(data);
  if (!year) return fail(invalid_year());
  auto companies = account_from_connect(tavrimeno::list_companies(connection));
  if (!companies) return fail(companies.error());
  if (!lists_active_company(*companies, company_id)) return fail(company_not_available());
  // Comes after the request, so the store lock is not held while the service answers. The lock is
  // released again before bind_sync_room() takes it, and that function reads the row anew by id.
  auto room_id = sync_room_id(workspace);
  if (!room_id) return fail(room_id.error());
  if (auto bound = bind_sync_room(workspace, *room_id, account, company_id, *year); !bound) {
    return fail(bound.error());
  }
  return nlohmann::json{{"saved", true}};
}

Result<nlohmann::json> setup_page_address(const tavrimeno::TavrimenoConnection& connection,
                                          const tavrimeno::AccountContext& account, const SyncRoomContext& scope,
                                          const nlohmann::json& data) {
  const std::string_view name = json_str(data, "connection");
  // Only these two spellings pass, so the name can go into the address unencoded below. The hyphen
  // matters: room events write "money_s3" instead.
  if (name != "pohoda" && name != "money-s3") return fail(invalid_connection());
  // An environment other than sandbox gets the production base. The company comes from the room's
  // binding, not from the request, so the page belongs to the company the room shows.
  const std::string& base = account.environment == tavrimeno::Environment::sandbox
                                ? connection.settings.sandbox_app_base
                                : connection.settings.production_app_base;
  return nlohmann::json{{"url", base + "/tavrimeno-sk/firmy/" + tavrimeno::encode_path_segment(scope.company_id) +
                                    "/apps/accounting/" + std::string(name)}};
}

}  // namespace tesmora::workspace
