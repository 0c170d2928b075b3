/*
 * Keeps the selected ChatGPT account's access token usable and revokes refresh tokens at the
 * account service. Every change is made on a clone of the credentials, which reaches the vault
 * first and the cache second, so a refusal on the way leaves both as they were. The refresh answer
 * is applied field by field, and fields the service may leave out keep their old values.
 * Revocation stands apart: it touches no stored credentials and reports only whether the service
 * accepted it.
 */
#include "workspace/assistant/chatgpt_tokens.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/id_token.hpp"
#include "workspace/assistant/provider_http.hpp"
#include "workspace/assistant/token_response.hpp"

// chatgpt_access_token, in order (the credentials lock held throughout):
//   1. read the credentials and work on a clone;
//   2. find the selected account;
//   3. check the stored scopes for the plan;
//   4. a token good for more than 60 s more is returned as it is;
//   5-7. otherwise refresh with the refresh token;
//   8. apply the answer to the clone (scope, id_token, access_token,
//      refresh_token, expires_at: each step may refuse, and a refusal
//      leaves the clone unwritten);
//   9. write the clone, then let it replace the cache;
//   10. return a copy of the new access token.

namespace tesmora::workspace::assistant {

namespace {

// Leaves a token time to be used after it is handed out; one with 60 s or less left counts as
// already run out.
constexpr std::uint64_t kRefreshMarginSeconds = 60;


// Step 8 on `account`, the clone's selected entry.
Result<void> apply_refresh_answer(Assistant& assistant, Account& account, const nlohmann::json& answer) {
  const AssistantSettings& settings = assistant.settings();
  // "now" is read once the answer has arrived.
  const std::uint64_t now = unix_seconds(assistant.now());

  // An answer without a text scope leaves the stored scopes standing; chatgpt_access_token has
  // already checked those.
  if (const auto scope = answer.find("scope"); scope != answer.end() && scope->is_string()) {
    const auto& granted = scope->get_ref<const std::string&>();
    // Checked before it is stored, so scopes that lack the plan never replace ones that hold it.
    if (auto plan = check_plan_permission(granted); !plan) return fail(plan.error());
    account.scopes = granted;
  }

  // The key set is fetched only when an ID token came back, so a refresh without one costs a
  // single request.
  if (const auto id_token = answer.find("id_token"); id_token != answer.end() && id_token->is_string()) {
    auto key_set =
        read_provider_json(assistant.http(), {.url = settings.account_service_url + "/.well-known/jwks.json"});
    if (!key_set) return fail(key_set.error());
    const auto& token = id_token->get_ref<const std::string&>();
    auto claims = verify_id_token(token, *key_set,
                                  {.audience = account.client_id,
                                   .issuer = settings.account_service_url,
                                   .nonce = std::nullopt,
                                   .now = now});
    if (!claims) return fail(claims.error());
    // The entry belongs to one subject. Without this check, a valid token of another subject would
    // be filed under this account.
    if (json_str(*claims, "sub") != account.subject) return fail(oauth_invalid_error());
    account.id_token = SecretString(token);
  }

  // The one field the answer must carry: without it the whole refresh fails, even if the scope and
  // ID token were fine.
  auto access_token = required_token_field(answer, "access_token");
  if (!access_token) return fail(access_token.error());
  account.access_token = std::move(*access_token);

  // A service may hand out a new refresh token with each refresh; when none comes, the old one
  // stays in use. An empty text does replace it, and the next refresh then ends in the
  // sign-in-again error.
  if (const auto refresh = answer.find("refresh_token"); refresh != answer.end() && refresh->is_string()) {
    account.refresh_token = SecretString(refresh->get_ref<const std::string&>());
  }

  // Counted from the time read before the key-set request, so a slow key fetch cannot push the
  // expiry later. With now 1000 and expires_in 3600 it becomes 4600, and the token is handed out
  // unrefreshed up to second 4539.
  account.expires_at = token_expires_at(now, answer);
  return {};
}

}  // namespace

// `held` must live to the end of the function: it carries the lock and is also the way the new
// credentials reach the cache.
Result<SecretString> chatgpt_access_token(Assistant& assistant) {
  auto held = read_assistant_credentials(assistant);
  if (!held) return fail(held.error());
  AssistantCredentials next = held->credentials().clone();

  if (!next.selected) return fail(chatgpt_not_connected());
  // A selection that matches no account is answered like no selection at all.
  const auto selected = std::find_if(next.accounts.begin(), next.accounts.end(),
                                     [&](const Account& a) { return a.client_id == *next.selected; });
  if (selected == next.accounts.end()) return fail(chatgpt_not_connected());
  // Refers into `next`, so the account list must not grow or shrink from here on, and `account`
  // must not be used once `next` has been moved.
  Account& account = *selected;

  if (auto plan = check_plan_permission(account.scopes); !plan) return fail(plan.error());

  const std::uint64_t now = unix_seconds(assistant.now());
  // The comparison is strict: at now 1000, an expiry of 1061 returns the token and 1060 refreshes
  // it. An empty token is refreshed whatever its expiry says.
  if (account.expires_at > now + kRefreshMarginSeconds && !account.access_token.empty()) {
    return account.access_token.clone();
  }
  if (account.refresh_token.empty()) return fail(chatgpt_sign_in_again());

  const AssistantSettings& settings = assistant.settings();
  // Kept in a named string because `fields` holds only a view of it.
  const std::string resource = openai_resource(settings);
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"grant_type", "refresh_token"},
      {"client_id", account.client_id},
      {"refresh_token", account.refresh_token.view()},
      {"resource", resource},
  };
  const SecretString form = secret_form_body(fields);
  auto refreshed = read_provider_json(assistant.http(),
                                      {.method = http::Method::post,
                                       .url = settings.account_service_url + "/api/accounts/oauth/token",
                                       .body = form.view(),
                                       .content_type = "application/x-www-form-urlencoded",
                                       .total_timeout = settings.token_refresh_timeout});
  if (!refreshed) return fail(refreshed.error());
  const WipedJson answer(std::move(*refreshed));
  if (!answer.value.get().is_object()) return fail(oauth_invalid_error());

  if (auto applied = apply_refresh_answer(assistant, account, answer.value.get()); !applied) return fail(applied.error());
  // Copied out before `next` is moved into the cache, since `account` lives inside it.
  SecretString token = account.access_token.clone();
  // The vault comes first: if the write fails, the cache still agrees with what is stored.
  if (auto written = write_assistant_credentials(assistant.vault(), next); !written) return fail(written.error());
  held->replace(std::move(next));
  return token;
}

bool revoke_chatgpt_refresh_token(Assistant& assistant, std::string_view refresh_token,
                                  std::string_view client_id) {
  const AssistantSettings& settings = assistant.settings();
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"token", refresh_token},
      {"token_type_hint", "refresh_token"},
      {"client_id", client_id},
  };
  const SecretString form = secret_form_body(fields);
  // Zero stands for no answer and lies outside the 2xx range, so a request that never got a status
  // line yields false.
  long status = 0;
  // The transfer stops at the status line: the body is never read.
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& head) {
            // Noted here because stopping the transfer may make the stream call itself report a
            // failure.
            status = head.status;
            return false;
          },
      .on_data = [](std::string_view) { return false; },
  };
  auto sent = assistant.http().stream({.method = http::Method::post,
                                       .url = settings.account_service_url + "/api/accounts/oauth/revoke",
                                       .body = form.view(),
                                       .content_type = "application/x-www-form-urlencoded",
                                       .total_timeout = settings.revoke_timeout},
                                      handler);
  // When the call does return a status, that one is used; otherwise the one noted by the head
  // handler stands.
  if (sent) status = *sent;
  return status >= 200 && status <= 299;
}

}  // namespace tesmora::workspace::assistant
