// The login a user asked to remember: kept in the workspace's
// connection-secrets store (entry "tavrimeno-login-v1", never a file), saved
// once a remembered sign-in reaches "connected", used for the next sign-in
// (the SMS code is still asked when the service wants it), reported to the
// page without its password, and forgotten on request.
//
// These are the actions behind the page's sign-in form (the room router's
// "tavrimeno/login/…", "tavrimeno/sign-in" and "tavrimeno/mfa" paths). The
// caller holds the connection's lock for the whole call (see
// service_connection.hpp). Answers are JSON values for the router; no answer
// ever holds the password.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/page_results.hpp"
#include "tavrimeno/saved_login_record.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::platform {
class ConnectionSecrets;  // platform/connection_secrets.hpp
}

namespace tesmora::tavrimeno {

inline constexpr std::string_view kSavedLoginEntry = "tavrimeno-login-v1";

// The saved login, or none. Errors: credential_store when the store fails or
// holds a text that is not a saved login; invalid_credentials when its texts
// are out of bounds.
[[nodiscard]] ConnectResult<std::optional<SavedLogin>> read_saved_login(
    const platform::ConnectionSecrets& secrets);

// {"available":true,"saved":false}, {"available":true,"saved":true,
// "username":…,"environment":…} or {"available":false,"saved":false,
// "message":…} when reading failed. Never fails.
nlohmann::json saved_login_status(const platform::ConnectionSecrets& secrets);

enum class LoginSource {
  saved,    // "tavrimeno/login/use": the saved login
  request,  // "tavrimeno/sign-in": {"environment","email","password","remember"}
};

// Drops the connection's pending login and challenge, takes the login from
// `source`, signs in (sign_in_request) and, for a request with "remember"
// exactly true, keeps the login as the connection's pending login; then
// save_login(). Errors: read_saved_login()'s and login_not_saved (saved);
// invalid_environment (checked first), invalid_credentials (request);
// the sign-in's failures unchanged.
[[nodiscard]] ConnectResult<nlohmann::json> use_saved_login(
    const platform::ConnectionSecrets& secrets, TavrimenoConnection& connection,
    const nlohmann::json& data, LoginSource source);

// The outcome as a JSON value. For "connected" with a pending login, the
// login is taken from the connection and stored: the value then also holds
// "remembered": true, or "credential_warning" with the store's message when
// storing failed (still a success).
[[nodiscard]] ConnectResult<nlohmann::json> save_login(const platform::ConnectionSecrets& secrets,
                                                       TavrimenoConnection& connection,
                                                       const LoginOutcome& outcome);

// The "tavrimeno/mfa" action: verify_mfa_request with data's "code", then
// save_login. On failure the pending login is dropped too when no challenge
// is pending any more.
[[nodiscard]] ConnectResult<nlohmann::json> verify_mfa_and_save_login(
    const platform::ConnectionSecrets& secrets, TavrimenoConnection& connection,
    const nlohmann::json& data);

// Drops the pending login (not the challenge) and deletes the saved one;
// {"forgotten":true}. Error: credential_store.
[[nodiscard]] ConnectResult<nlohmann::json> forget_saved_login(
    const platform::ConnectionSecrets& secrets, TavrimenoConnection& connection);

// Drops the pending challenge and the pending login; {"cancelled":true}.
nlohmann::json cancel_pending_login(TavrimenoConnection& connection);

}  // namespace tesmora::tavrimeno
