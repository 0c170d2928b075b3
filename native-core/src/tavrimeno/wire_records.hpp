// The records the service sends in the bodies of successful answers to its
// authentication, account and health requests, their readers, and the JSON
// bodies of those requests.
//
// Every reader takes the complete body of a 2xx answer and gives the record
// or invalid_response. A body is one JSON object, optionally surrounded by
// white space; member names match exactly; unknown members are skipped; a
// named member given twice, a missing required member or a value of the wrong
// kind makes the body unreadable. Tokens, tickets, challenge ids and account
// ids that hold a control character are refused too, so no service text can
// reach a header or an address (header injection).
//
// Request bodies are compact JSON objects with their members in the order
// the service documents, written into wiped buffers since most hold secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/environment.hpp"

namespace tesmora::tavrimeno {

// Answer to POST /auth/login.
struct LoginStart {
  std::optional<SecretString> ticket;
  bool mfa_required = false;
  std::optional<SecretString> challenge_id;
  std::optional<std::string> phone_hint;
};

// Answer to POST /auth/login/2fa/resend.
struct Resent {
  SecretString challenge_id;
  std::optional<std::string> phone_hint;
};

// Answer to POST /auth/login/2fa.
struct Ticket {
  SecretString ticket;
};

// Answer to POST /auth/login/ticket and POST /auth/refresh.
struct TokenPair {
  SecretString access_token;
  SecretString refresh_token;
  std::uint64_t expires_in = 0;  // seconds
};

// Answer to GET /auth/me: the signed-in account.
struct Profile {
  std::string user_id;
  std::optional<std::string> organisation_id;
  std::string workspace_id;
  std::optional<std::string> email;
  std::string role;
  std::string plan_tier;
  bool operator==(const Profile&) const = default;
};

// Answer to GET /health.
struct Health {
  std::string status;
  std::string version;
  Environment environment = Environment::sandbox;
};

[[nodiscard]] ConnectResult<LoginStart> read_login_start_json(std::string_view body);
[[nodiscard]] ConnectResult<Resent> read_resent_json(std::string_view body);
[[nodiscard]] ConnectResult<Ticket> read_ticket_json(std::string_view body);
[[nodiscard]] ConnectResult<TokenPair> read_token_pair_json(std::string_view body);
[[nodiscard]] ConnectResult<Profile> read_profile_json(std::string_view body);
// A Health whose environment is not one of the two texts does not read.
[[nodiscard]] ConnectResult<Health> read_health_json(std::string_view body);

// {"email":…,"password":…}
SecretString login_body(std::string_view email, std::string_view password);
// {"challenge_id":…,"code":…}
SecretString verify_code_body(std::string_view challenge_id, std::string_view code);
// {"challenge_id":…}
SecretString resend_code_body(std::string_view challenge_id);
// {"ticket":…,"trust_device":false}
SecretString ticket_exchange_body(std::string_view ticket);
// {"refresh_token":…}, the body of both /auth/refresh and /auth/logout.
SecretString refresh_token_body(std::string_view refresh_token);

}  // namespace tesmora::tavrimeno
