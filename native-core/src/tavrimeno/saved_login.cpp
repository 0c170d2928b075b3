/*
 * Carries a login from the page or the secrets store through sign-in and, when asked, into the
 * secrets store. The connection's pending login links the steps: use_saved_login sets it after a
 * successful request, it waits there while a code is outstanding, and save_login takes it out once
 * the outcome is connected. Starting over, forgetting and cancelling all clear it, so a login left
 * from an earlier attempt is not stored by a later one.
 */
#include "tavrimeno/saved_login.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "platform/connection_secrets.hpp"
#include "tavrimeno/sign_in.hpp"

namespace tesmora::tavrimeno {

namespace {

// The login of a "tavrimeno/sign-in" request, checked in the documented
// order: environment first, then the bounds of e-mail and password.
ConnectResult<SavedLogin> login_from_request(const nlohmann::json& data) {
  const auto environment = environment_from_value(member_or_null(data, "environment"));
  if (!environment) return std::unexpected(errors::invalid_environment());
  // Only the e-mail is trimmed; spaces around a password may belong to it. The bounds below
  // therefore apply to the trimmed e-mail.
  SavedLogin login{*environment,
                   SecretString(trim_unicode_whitespace(json_str(data, "email"))),
                   SecretString(json_str(data, "password"))};
  if (!saved_login_within_bounds(login)) return std::unexpected(errors::invalid_credentials());
  return login;
}

}  // namespace

ConnectResult<std::optional<SavedLogin>> read_saved_login(
    const platform::ConnectionSecrets& secrets) {
  auto stored = secrets.get_connection_secret(kSavedLoginEntry);
  if (!stored) return std::unexpected(errors::credential_store());
  // Nothing stored is a success holding an empty optional, which callers must tell apart from a
  // failed read.
  if (!*stored) return std::optional<SavedLogin>();
  auto login = read_saved_login_json((*stored)->view());
  if (!login) return std::unexpected(errors::credential_store());
  if (!saved_login_within_bounds(*login)) return std::unexpected(errors::invalid_credentials());
  return login;
}

nlohmann::json saved_login_status(const platform::ConnectionSecrets& secrets) {
  auto login = read_saved_login(secrets);
  if (!login) {
    // Any read error lands here, so a stored login with texts out of bounds also reports available
    // as false.
    return {{"available", false}, {"saved", false}, {"message", login.error().message}};
  }
  if (!*login) return {{"available", true}, {"saved", false}};
  return {{"available", true},
          {"saved", true},
          {"username", (*login)->username.view()},
          {"environment", environment_text((*login)->environment)}};
}

ConnectResult<nlohmann::json> use_saved_login(const platform::ConnectionSecrets& secrets,
                                              TavrimenoConnection& connection,
                                              const nlohmann::json& data, LoginSource source) {
  // Cleared before anything can fail, so even a refused request ends an earlier sign-in that was
  // waiting for its code.
  connection.pending_login.reset();
  connection.pending_challenge.reset();

  std::optional<SavedLogin> login;
  if (source == LoginSource::saved) {
    auto saved = read_saved_login(secrets);
    if (!saved) return std::unexpected(saved.error());
    if (!*saved) return std::unexpected(errors::login_not_saved());
    login = std::move(**saved);
  } else {
    auto requested = login_from_request(data);
    if (!requested) return std::unexpected(requested.error());
    login = std::move(*requested);
  }
  if (!saved_login_within_bounds(*login)) return std::unexpected(errors::invalid_credentials());

  // The call gets views into login, so login may be moved away only after it returns.
  auto outcome = sign_in_request(connection, login->environment, login->username.view(),
                                 login->password.view());
  if (!outcome) return std::unexpected(outcome.error());

  // A login that came from the store is there already, so "remember" counts only for a request.
  const bool remember = source == LoginSource::request && member_is_true(data, "remember");
  if (remember) connection.pending_login = std::move(*login);
  return save_login(secrets, connection, *outcome);
}

ConnectResult<nlohmann::json> save_login(const platform::ConnectionSecrets& secrets,
                                         TavrimenoConnection& connection,
                                         const LoginOutcome& outcome) {
  nlohmann::json value = login_outcome_to_value(outcome);
  // The pending login stays on the connection here, to be stored when verify_mfa_and_save_login
  // succeeds.
  if (std::holds_alternative<MfaRequired>(outcome)) return value;
  if (!connection.pending_login) return value;
  const SavedLogin login = std::move(*connection.pending_login);
  // Moving the login out leaves the optional engaged with a moved-from value; the reset makes it
  // empty. It happens before the store is called, so a failed write is not tried again later.
  connection.pending_login.reset();

  const SecretString text = write_saved_login(login);
  auto stored = secrets.set_connection_secret(kSavedLoginEntry, text.view());
  if (stored) {
    value["remembered"] = true;
  } else {
    // The sign-in has already succeeded at this point, so a store failure becomes a warning in the
    // answer and not an error.
    value["credential_warning"] = stored.error().message;
  }
  return value;
}

ConnectResult<nlohmann::json> verify_mfa_and_save_login(const platform::ConnectionSecrets& secrets,
                                                        TavrimenoConnection& connection,
                                                        const nlohmann::json& data) {
  auto outcome = verify_mfa_request(connection, json_str(data, "code"));
  if (!outcome) {
    // While a challenge is still pending the login is kept, so that another code can complete the
    // sign-in and still have it remembered.
    if (!connection.pending_challenge) connection.pending_login.reset();
    return std::unexpected(outcome.error());
  }
  return save_login(secrets, connection, *outcome);
}

ConnectResult<nlohmann::json> forget_saved_login(const platform::ConnectionSecrets& secrets,
                                                 TavrimenoConnection& connection) {
  // Dropped first, so a sign-in still waiting for its code cannot store the login again
  // afterwards. It stays dropped when the delete below fails.
  connection.pending_login.reset();
  if (!secrets.delete_connection_secret(kSavedLoginEntry)) {
    return std::unexpected(errors::credential_store());
  }
  return nlohmann::json{{"forgotten", true}};
}

nlohmann::json cancel_pending_login(TavrimenoConnection& connection) {
  connection.pending_challenge.reset();
  connection.pending_login.reset();
  return {{"cancelled", true}};
}

}  // namespace tesmora::tavrimeno
