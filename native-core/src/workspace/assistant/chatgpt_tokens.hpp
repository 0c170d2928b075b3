// The tokens of the selected ChatGPT sign-in: an access token that is still
// good for the next request, refreshed first when it runs out within 60 s,
// and the revocation of a refresh token at sign-out.
//
// Lock: chatgpt_access_token holds the credentials lock for its whole run,
// the refresh and key-set requests included, so a second caller waits and
// then finds the refreshed token instead of refreshing again. The revocation
// takes no lock; the sign-out holds the credentials lock around it.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace tesmora::workspace::assistant {

class Assistant;

// A copy of the selected account's access token. When it is empty or its
// `expires_at` is not more than 60 s ahead, the account's refresh token is
// exchanged first ("/api/accounts/oauth/token", grant_type=refresh_token,
// client_id, refresh_token, resource, in that order) and the answer applied
// to a copy of the credentials, in this order: `scope` (text: must hold the
// plan scope, then replaces the scopes), `id_token` (text: verified against
// the key set with the account's client id as audience and the account's
// subject, then kept), `access_token` (required), `refresh_token` (text,
// empty too, replaces it), `expires_at` (now + `expires_in`, see
// token_expires_at). The copy is written to the vault and only then cached.
// Errors:
//   provider_not_connected "Continue with ChatGPT to connect your account."
//                          nothing selected;
//   chatgpt_plan_permission the stored or granted scopes lack the plan;
//   provider_not_connected "Sign in with ChatGPT again." a refresh is due
//                          and there is no refresh token;
//   oauth_invalid          a returned ID token fails or names another
//                          subject; the access token is missing or bad;
//   the provider errors of the refresh and key-set requests, the vault's.
// A failure changes neither the cached nor the stored credentials.
[[nodiscard]] Result<SecretString> chatgpt_access_token(Assistant& assistant);

// Asks the account service to revoke `refresh_token` issued to `client_id`
// ("/api/accounts/oauth/revoke": token, token_type_hint=refresh_token,
// client_id). True exactly when an answer with a 2xx status arrived within
// the revocation time-out (15 s); its body is never read. Never fails.
bool revoke_chatgpt_refresh_token(Assistant& assistant, std::string_view refresh_token,
                                  std::string_view client_id);

}  // namespace tesmora::workspace::assistant
