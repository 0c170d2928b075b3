// The sync room's account actions: signing in and out of the Tavrimeno
// service, the account report, the account's companies, the check of one
// chosen company, the room's one-time binding to a company and year, and the
// address of the service's set-up page for an accounting connector.
//
// The caller (the room router) holds the lock of `connection` for the whole
// call, across every service request. Answers are JSON values with their
// members in ascending key order, or an `Error`; a failure of the service
// client keeps its code and message.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
struct AccountContext;
}  // namespace tesmora::tavrimeno

namespace tesmora::workspace {

class Workspace;
struct SyncRoomContext;

// The sign-in paths that need no account beforehand: "tavrimeno/sign-in",
// "tavrimeno/login/use", "tavrimeno/mfa", "tavrimeno/resend-mfa",
// "tavrimeno/sign-out", "tavrimeno/login/status", "tavrimeno/login/forget",
// "tavrimeno/login/cancel", "tavrimeno/account" and "tavrimeno/companies".
// Nothing for any other path.
[[nodiscard]] std::optional<Result<nlohmann::json>> handle_sign_in_action(Workspace& workspace,
                                                                          tavrimeno::TavrimenoConnection& connection,
                                                                          std::string_view path,
                                                                          const nlohmann::json& data);

// The company object {"ico", "id", "name"} of `company_id` once it is an
// active company of the signed-in account and the service's detail names
// it. Errors: company_access "Choose a company from your account." (not 36
// hexadecimal digits and hyphens; no request made), company_access "Select
// an active company available to this account.", company_access "The
// returned company does not match your selection.", and the service's.
[[nodiscard]] Result<nlohmann::json> check_company_choice(tavrimeno::TavrimenoConnection& connection,
                                                          std::string_view company_id);

// "tavrimeno/bind": binds the sync room to data's company_id and
// accounting_year (a JSON integer from 2000 to 2200) for `account`;
// {"saved": true}. Errors: invalid_year "Choose an accounting year." (checked
// first), the company list's, company_access for a company that is not an
// active one of the account, sync_room_missing, sync_scope_immutable, and
// the store's.
[[nodiscard]] Result<nlohmann::json> bind_room_to_company(Workspace& workspace,
                                                          tavrimeno::TavrimenoConnection& connection,
                                                          const tavrimeno::AccountContext& account,
                                                          const nlohmann::json& data);

// "tavrimeno/open-setup": {"url"} of the set-up page of data's connection
// ("pohoda" or "money-s3") for the room's company, on the web application of
// the account's environment. Error: invalid_connection "Choose Pohoda or
// Money S3.".
[[nodiscard]] Result<nlohmann::json> setup_page_address(const tavrimeno::TavrimenoConnection& connection,
                                                        const tavrimeno::AccountContext& account,
                                                        const SyncRoomContext& scope, const nlohmann::json& data);

}  // namespace tesmora::workspace
