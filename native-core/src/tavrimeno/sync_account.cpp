/*
 * Reduces the signed-in account to its environment and two ids, then hashes these into a key that
 * is the same for every call with the same account.
 */
#include "tavrimeno/sync_account.hpp"

#include "core/sha256.hpp"

namespace tesmora::tavrimeno {

ConnectResult<AccountContext> signed_in_account_context(const TavrimenoConnection& connection) {
  auto report = signed_in_account(connection);
  if (!report) return std::unexpected(report.error());
  return AccountContext{report->environment, report->profile.workspace_id, report->profile.user_id};
}

// These names are part of the hashed text, so changing one changes the scope key of every account
// in that environment.
std::string_view environment_debug_name(Environment environment) {
  return environment == Environment::sandbox ? "Sandbox" : "Production";
}

std::string account_scope_key(const AccountContext& account) {
  std::string text(environment_debug_name(account.environment));
  text.append(":").append(account.workspace_id).append(":").append(account.user_id);
  return sha256_hex(text);
}

}  // namespace tesmora::tavrimeno
