// The signed-in account as the sync engine sees it, and its scope key: the
// name of the account's sync data on disk and the binding of a room to one
// account.
#pragma once

#include <string>
#include <string_view>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/environment.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::tavrimeno {

// A per-call copy of the signed-in account.
struct AccountContext {
  Environment environment = Environment::sandbox;
  std::string workspace_id;
  std::string user_id;
};

// The account of `connection` from memory (signed_in_account), without a
// request. Error: not_signed_in without a session or a profile.
[[nodiscard]] ConnectResult<AccountContext> signed_in_account_context(const TavrimenoConnection& connection);

// "Sandbox" or "Production", capitalised.
std::string_view environment_debug_name(Environment environment);

// 64 lower-case hexadecimal digits: SHA-256 of
// "<Sandbox|Production>:<workspace_id>:<user_id>", the ids as they are.
std::string account_scope_key(const AccountContext& account);

// A sync failure answered to a workspace request: the workspace `Error` with
// the same code and message.
inline Error workspace_error_from_connect(const ConnectError& error) { return to_error(error); }

}  // namespace tesmora::tavrimeno
