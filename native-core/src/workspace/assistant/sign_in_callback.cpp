/*
 * Finishes a ChatGPT sign-in when the browser returns to the loopback listener. The listener's
 * route first decodes the raw query into a map, then hands it to the handler, which claims the
 * waiting sign-in, runs the long token work and records the outcome. The sign-in state is shared
 * with start, cancel and the expiry thread, so it is touched under the sign-in lock, which is
 * released while the provider is asked. The attempt id ties the phases together: it shows after
 * each gap whether this sign-in is still the current one.
 */
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/id_token.hpp"
#include "workspace/assistant/provider_http.hpp"
#include "workspace/assistant/sign_in.hpp"
#include "workspace/assistant/token_response.hpp"

// A callback, in order:
//   1. under the sign-in lock, take the waiting sign-in whose `state` equals
//      the query's (constant-time compare) and mark a callback running; no
//      match: the invalid page, the state untouched;
//   2-14. without any lock (but for the short retained-client update):
//      refuse an `error`, resolve the client id, check the code, exchange it
//      (25 s), check the plan, fetch the key set, verify the ID token, check
//      the subject, build the account;
//   15-18. the credentials lock, then the sign-in lock: refuse when the
//      attempt was cancelled, replace or append the account, select it,
//      write the vault, then the cache;
//   19-20. under the sign-in lock, end the running mark and record the
//      outcome when the attempt is still this one; answer the page.

namespace tesmora::workspace::assistant {

namespace {

constexpr std::size_t kMaxCodeBytes = 8'191;
constexpr std::chrono::seconds kTokenExchangeTimeout{25};

// Absent and empty differ: a missing name gives none, "code=" gives an empty view. The view points
// into `query`, so the map must outlive it.
std::optional<std::string_view> parameter(const std::map<std::string, std::string>& query, std::string_view name) {
  const auto found = query.find(std::string(name));
  if (found == query.end()) return std::nullopt;
  return std::string_view(found->second);
}

// CRYPTO_memcmp reads a.size() bytes from both sides, so the length test must come first. Its time
// does not tell where the bytes differ.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Steps 2 to 18 for the taken record.
Result<void> finish_sign_in(Assistant& assistant, const std::map<std::string, std::string>& query,
                            const PendingSignIn& record) {
  const AssistantSettings& settings = assistant.settings();
  // The name alone refuses, even with an empty value, and before the retained client id is
  // touched.
  if (query.contains("error")) {
    return fail(sign_in_declined());
  }
  // From here on the resolved id counts, not the record's: it goes into the exchange, the audience
  // check, the account and the selection.
  auto client_id =
      resolve_sign_in_client_id(record.client_id, parameter(query, "client_id"), settings.registered_client_prefix);
  if (!client_id) return fail(client_id.error());
  {
    // Kept before the exchange, so that after a failure a later start with no account selected
    // reuses this id. Success clears it below.
    std::unique_lock lock(assistant.sign_in_lock());
    assistant.sign_in_state_locked(lock).retained_client_id = *client_id;
  }
  const auto code = parameter(query, "code");
  // The length is that of the decoded value: 8191 bytes pass, 8192 are refused before anything is
  // sent.
  if (!code || code->empty() || code->size() > kMaxCodeBytes) return fail(oauth_invalid_error());

  // The token exchange; the form holds the code and the verifier.
  const std::string resource = openai_resource(settings);
  // The fields are views, so `resource` and the resolved id stay named locals until the form is
  // built.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"grant_type", "authorization_code"},
      {"client_id", *client_id},
      {"code", *code},
      {"code_verifier", record.code_verifier.view()},
      {"redirect_uri", record.redirect_uri},
      {"resource", resource},
  };
  const SecretString form = secret_form_body(fields);
  auto exchanged = read_provider_json(assistant.http(), {.method = http::Method::post,
                                                         .url = settings.account_service_url + "/api/accounts/oauth/token",
                                                         .body = form.view(),
                                                         .content_type = "application/x-www-form-urlencoded",
                                                         .total_timeout = kTokenExchangeTimeout});
  if (!exchanged) return fail(exchanged.error());
  WipedJson response{std::move(*exchanged)};

  if (auto plan = check_plan_permission(json_str(response.value.get(), "scope")); !plan) return fail(plan.error());
  // A view into `response`, which must stay alive and unchanged until the account is built.
  const std::string_view id_token = json_str(response.value.get(), "id_token");
  auto key_set =
      read_provider_json(assistant.http(), {.url = settings.account_service_url + "/.well-known/jwks.json"});
  if (!key_set) return fail(key_set.error());
  auto claims = verify_id_token(id_token, *key_set,
                                {.audience = *client_id,
                                 .issuer = settings.account_service_url,
                                 .nonce = record.nonce,
                                 .now = unix_seconds(assistant.now())});
  if (!claims) return fail(claims.error());
  // A `sub` that is no string throws here; the handler's catch turns that into an ordinary failed
  // sign-in.
  const std::string subject = (*claims)["sub"].get<std::string>();
  // Set when the start had a selected account and did not ask for a new one; signing in again must
  // then end at the same subject.
  if (record.expected_subject && *record.expected_subject != subject) {
    return fail(sign_in_other_account());
  }
  auto access_token = required_token_field(response.value.get(), "access_token");
  if (!access_token) return fail(access_token.error());
  Account account{
      .client_id = *client_id,
      .subject = subject,
      .email = std::string(json_str(*claims, "email")),
      .access_token = std::move(*access_token),
      .refresh_token = SecretString(json_str(response.value.get(), "refresh_token")),
      .id_token = SecretString(id_token),
      .expires_at = token_expires_at(unix_seconds(assistant.now()), response.value.get()),
      .scopes = std::string(json_str(response.value.get(), "scope")),
  };

  // Storing: credentials lock first, then the sign-in lock.
  auto held = read_assistant_credentials(assistant);
  if (!held) return fail(held.error());
  // Held until the save is done, so a cancel comes either before the check below and stops the
  // save, or after the account is stored.
  std::unique_lock sign_in(assistant.sign_in_lock());
  SignInState& state = assistant.sign_in_state_locked(sign_in);
  // Cancel empties `attempt`, and an empty optional differs from every id.
  if (state.attempt != record.attempt_id) return fail(sign_in_cancelled());
  // The changes go into a copy, so a refusal or a failed vault write leaves the cached credentials
  // as they were.
  AssistantCredentials next = held->credentials().clone();
  auto same = std::find_if(next.accounts.begin(), next.accounts.end(),
                           [&](const Account& saved) { return saved.client_id == account.client_id; });
  if (same == next.accounts.end()) {
    next.accounts.push_back(std::move(account));
  } else if (same->subject != account.subject) {
    // One client id belongs to one subject; another subject's tokens must not overwrite the saved
    // account.
    return fail(oauth_invalid_error());
  } else {
    *same = std::move(account);
  }
  next.selected = *client_id;
  if (auto written = write_assistant_credentials(assistant.vault(), next); !written) return fail(written.error());
  held->replace(std::move(next));
  state.retained_client_id.reset();
  return {};
}

// Decodes one name or value.
std::optional<std::string> decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" has i + 2 = 2 with size 2 and is refused, "%41"
      // gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // Checked after decoding, because one character may span several escapes, as in "%C3%A9".
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> decode_callback_query(std::string_view query) {
  std::map<std::string, std::string> decoded;
  std::size_t start = 0;
  // `start` may equal the size, after a trailing "&" or for an empty query; that last piece is
  // empty and skipped. Then `start` is size + 1 and the loop ends.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    // The first "=" splits: "a=b=c" gives "a" and "b=c", while a bare "a" gets an empty value.
    const std::size_t equals = pair.find('=');
    auto name = decode_component(pair.substr(0, equals));
    auto value = decode_component(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    decoded[std::move(*name)] = std::move(*value);
  }
  return decoded;
}

CallbackPage handle_sign_in_callback(Assistant& assistant, const std::map<std::string, std::string>& query) {
  std::optional<PendingSignIn> record;
  {
    std::unique_lock lock(assistant.sign_in_lock());
    SignInState& state = assistant.sign_in_state_locked(lock);
    const auto sent = parameter(query, "state");
    if (!state.pending || !sent || !same_secret(*sent, state.pending->state)) {
      return {400, kInvalidCallbackText};
    }
    record = std::move(state.pending);
    // A moved-from optional still counts as set, so it is emptied explicitly. A repeated callback
    // then finds nothing waiting, and the expiry thread, which needs `pending`, no longer ends
    // this attempt.
    state.pending.reset();
    state.callback_running = true;
  }

  Result<void> outcome;
  // An exception escaping here would skip the code below and leave `callback_running` set.
  try {
    outcome = finish_sign_in(assistant, query, *record);
  } catch (...) {
    outcome = fail(oauth_invalid_error());
  }

  std::unique_lock lock(assistant.sign_in_lock());
  SignInState& state = assistant.sign_in_state_locked(lock);
  state.callback_running = false;
  // After a cancel the attempt no longer matches, so the late outcome does not bring back an error
  // the user dismissed; the page still reports it.
  if (state.attempt == record->attempt_id) {
    state.error = outcome ? std::nullopt : std::optional<std::string>(outcome.error().message);
    state.attempt.reset();
  }
  if (!outcome) return {400, kFailedCallbackText};
  return {200, kConnectedCallbackText};
}

}  // namespace tesmora::workspace::assistant
