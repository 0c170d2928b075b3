// The checks that decide whether what the OpenAI account service returned
// at sign-in or refresh can be trusted: the ID token against the service's
// key set, the granted scopes, the client identifier a callback reports and
// the access token; and the random values a sign-in sends out.
//
// Every refusal here is the one error oauth_invalid ("ChatGPT identity
// validation failed. Start a new sign-in."), whichever check failed, apart
// from the plan check (chatgpt_plan_permission) and a failing random source
// (random_unavailable). All functions are pure apart from the random draw;
// any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace tesmora::workspace::assistant {

// The longest ID token and access token accepted, in bytes.
inline constexpr std::size_t kMaxTokenBytes = 32'768;
// Sent as `client_id`, it asks the account service to register a new agent
// client for the sign-in; the callback then reports the registered id.
inline constexpr std::string_view kDynamicClientId = "dynamic_agent_client";

Error oauth_invalid_error();

struct IdTokenExpectations {
  std::string_view audience;             // the client identifier
  std::string_view issuer;               // the account service's base address
  std::optional<std::string_view> nonce;  // at sign-in only
  std::uint64_t now = 0;                  // Unix seconds
};

// The claims of `token` when it is a compact JWS of at most 32,768 bytes,
// signed RS256 by the first RSA key of `key_set` with the header's `kid`
// (modulus of 2,048 to 8,192 bits), and its claims hold: `aud` the audience
// (or a list holding it), `iss` the issuer exactly, integer `exp` > now,
// non-empty `sub`, `nonce` when expected, integer `nbf` <= now + 30 when
// present. Base64url parts must be canonical and unpadded.
[[nodiscard]] Result<nlohmann::json> verify_id_token(std::string_view token, const nlohmann::json& key_set,
                                                     const IdTokenExpectations& expected);

// Succeeds when a word of `scope` (split at runs of Unicode White_Space) is
// exactly "chatgpt.tokens.use.direct". Error: chatgpt_plan_permission.
[[nodiscard]] Result<void> check_plan_permission(std::string_view scope);

// The client identifier a callback resolves to. For a sign-in started with
// kDynamicClientId the callback's `client_id` is required: 7 to 255 bytes
// of ASCII letters, digits, "-" and "_" beginning with
// `registered_prefix`; it is returned. Otherwise a reported `client_id`
// must equal the pending one, which is returned.
[[nodiscard]] Result<std::string> resolve_sign_in_client_id(std::string_view pending_client_id,
                                                            std::optional<std::string_view> reported_client_id,
                                                            std::string_view registered_prefix);

// A copy of the member `name` of `response` when it is a string of 1 to
// 32,768 bytes.
[[nodiscard]] Result<SecretString> required_token_field(const nlohmann::json& response, std::string_view name);

// 32 secure random bytes as base64url without padding (43 characters).
// Error: random_unavailable "Secure sign-in could not start.".
[[nodiscard]] Result<std::string> random_sign_in_value();

// The S256 PKCE challenge of `verifier`: base64url of its SHA-256, unpadded.
std::string pkce_challenge(std::string_view verifier);

}  // namespace tesmora::workspace::assistant
