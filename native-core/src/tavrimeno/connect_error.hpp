// The failure value of the Tavrimeno service client: a fixed code and one
// English sentence for the user. Both are constant texts of the program, so a
// ConnectError owns nothing and copies cheaply; every code and message the
// client can answer is written once, below.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/credential_store.hpp"

namespace tesmora::tavrimeno {

struct ConnectError {
  std::string_view code;
  std::string_view message;
  bool operator==(const ConnectError&) const = default;
};

template <class T>
using ConnectResult = std::expected<T, ConnectError>;

// The workspace `Error` with the same code and message.
Error to_error(const ConnectError& error);

// {"code":…,"message":…}, compact, in this order.
std::string connect_error_to_json(const ConnectError& error);
// The same as a JSON value (keys in ascending order, which is the same).
nlohmann::json connect_error_to_value(const ConnectError& error);

namespace errors {
// Transport and service answers.
inline constexpr ConnectError timeout() {
  return {"timeout", "Tavrimeno did not respond in time. Try again."};
}
inline constexpr ConnectError network() {
  return {"network", "Could not connect securely to Tavrimeno. Check your internet connection."};
}
inline constexpr ConnectError invalid_response() {
  return {"invalid_response", "Tavrimeno returned an unexpected response."};
}
inline constexpr ConnectError email_not_verified() {
  return {"email_not_verified", "Verify your Tavrimeno email address before signing in."};
}
inline constexpr ConnectError unauthorized() {
  return {"unauthorized", "Your credentials or session are invalid. Sign in again."};
}
inline constexpr ConnectError forbidden() {
  return {"forbidden", "Your Tavrimeno account does not permit this action."};
}
inline constexpr ConnectError account_locked() {
  return {"account_locked", "Your account is temporarily locked. Try again later."};
}
inline constexpr ConnectError rate_limited() {
  return {"rate_limited", "Too many attempts. Wait before trying again."};
}
inline constexpr ConnectError redirect_blocked() {
  return {"redirect_blocked",
          "The API redirected this request. Connection stopped for your security."};
}
inline constexpr ConnectError server_error() {
  return {"server_error", "Tavrimeno is temporarily unavailable. Try again later."};
}
inline constexpr ConnectError request_failed() {
  return {"request_failed",
          "Tavrimeno could not complete this request. Check your details and try again."};
}
// Sign-in state and input.
inline constexpr ConnectError not_signed_in() {
  return {"not_signed_in", "Sign in to Tavrimeno to test your account connection."};
}
inline constexpr ConnectError environment_mismatch() {
  return {"environment_mismatch",
          "The API did not confirm the selected environment. Connection stopped."};
}
inline constexpr ConnectError invalid_input() {
  return {"invalid_input", "Enter your Tavrimeno email and password."};
}
inline constexpr ConnectError invalid_code() {
  return {"invalid_code", "Enter the verification code from your SMS."};
}
// Saved login.
inline constexpr ConnectError login_not_saved() {
  return {"login_not_saved", "No login is saved on this computer."};
}
inline constexpr ConnectError invalid_environment() {
  return {"invalid_environment", "Choose sandbox or production."};
}
inline constexpr ConnectError invalid_credentials() {
  return {"invalid_credentials", "Enter your Tavrimeno email and password."};
}
inline constexpr ConnectError credential_store() { return {"credential_store", platform::kCredentialStoreMessage}; }
}  // namespace errors

}  // namespace tesmora::tavrimeno
