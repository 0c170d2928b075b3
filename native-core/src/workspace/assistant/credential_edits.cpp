/*
 * Turns a vault request into one locked read, change and write of the credentials record. The
 * request functions read their input before the lock is taken and hand a small lambda to
 * edit_credentials, which runs it on a clone and returns only afterwards; that is why the lambdas
 * can capture locals and views by reference. An error from a lambda is passed on unchanged. The
 * JSON answers are built only once the edit has succeeded.
 */
#include "workspace/assistant/credential_edits.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/chatgpt_tokens.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/sign_in.hpp"

namespace tesmora::workspace::assistant {

namespace {

// Both bounds are inclusive and count the bytes of the trimmed token.
constexpr std::size_t kMinHuggingFaceTokenBytes = 3;
constexpr std::size_t kMaxHuggingFaceTokenBytes = 2'048;

// Hugging Face user access tokens begin "hf_"; the rule is the shape: two
// lower-case letters and an underscore.
bool has_token_prefix(std::string_view token) {
  // The length test comes first so that the three index reads stay in range for a shorter text.
  // "hf_x" passes, while "HF_x" and "h1_x" do not.
  return token.size() >= 3 && token[0] >= 'a' && token[0] <= 'z' && token[1] >= 'a' && token[1] <= 'z' &&
         token[2] == '_';
}

}  // namespace

Result<void> edit_credentials(Assistant& assistant, const CredentialsChange& change) {
  auto held = read_assistant_credentials(assistant);
  if (!held) return fail(held.error());
  AssistantCredentials next = held->credentials().clone();
  if (auto changed = change(next); !changed) return fail(changed.error());
  if (auto written = write_assistant_credentials(assistant.vault(), next); !written) return fail(written.error());
  // The write above needs the clone whole, so it is moved into the cache only here and must not be
  // read afterwards.
  held->replace(std::move(next));
  return {};
}

bool has_account_id(const std::vector<Account>& accounts, std::string_view client_id) {
  for (const auto& account : accounts) {
    if (account.client_id == client_id) return true;
  }
  return false;
}

Result<nlohmann::json> save_huggingface_token(Assistant& assistant, const nlohmann::json& data) {
  const std::string_view token = trim_unicode_whitespace(json_str(data, "token"));
  if (token.size() < kMinHuggingFaceTokenBytes || token.size() > kMaxHuggingFaceTokenBytes ||
      !has_token_prefix(token) || contains_unicode_whitespace(token)) {
    return fail(invalid_huggingface_token());
  }
  auto edited = edit_credentials(assistant, [&](AssistantCredentials& next) -> Result<void> {
    next.hf_token = SecretString(token);
    return {};
  });
  if (!edited) return fail(edited.error());
  return nlohmann::json{{"saved", true}};
}

Result<nlohmann::json> forget_huggingface_token(Assistant& assistant) {
  auto edited = edit_credentials(assistant, [](AssistantCredentials& next) -> Result<void> {
    next.hf_token.clear();
    return {};
  });
  if (!edited) return fail(edited.error());
  return nlohmann::json{{"forgotten", true}};
}

Result<nlohmann::json> select_account(Assistant& assistant, const nlohmann::json& data) {
  const std::string account(json_str(data, "account"));
  auto edited = edit_credentials(assistant, [&](AssistantCredentials& next) -> Result<void> {
    // Checked inside the edit, against the same clone that is then written, so the account list
    // cannot change between the check and the selection.
    if (!has_account_id(next.accounts, account)) {
      return fail(unknown_chatgpt_account());
    }
    next.selected = account;
    return {};
  });
  if (!edited) return fail(edited.error());
  return nlohmann::json{{"selected", account}};
}

Result<nlohmann::json> sign_out(Assistant& assistant) {
  // Takes and releases the sign-in lock before the credentials lock is taken.
  cancel_chatgpt_sign_in(assistant);
  // Starts true because the lambda may send no request at all; only a revocation's answer
  // overwrites it.
  bool revocation_confirmed = true;
  auto edited = edit_credentials(assistant, [&](AssistantCredentials& next) -> Result<void> {
    if (!next.selected) return {};
    for (Account& account : next.accounts) {
      if (account.client_id != *next.selected) continue;
      if (!account.refresh_token.empty()) {
        // The revocation reads the token through a view, so it has to come before the clearing
        // below. Its answer only sets the flag: the tokens are cleared whether or not it was
        // confirmed.
        revocation_confirmed =
            revoke_chatgpt_refresh_token(assistant, account.refresh_token.view(), account.client_id);
      }
      account.access_token.clear();
      account.refresh_token.clear();
      account.id_token.clear();
      account.expires_at = 0;
      break;
    }
    return {};
  });
  if (!edited) return fail(edited.error());
  return nlohmann::json{{"signed_out", true}, {"revocation_confirmed", revocation_confirmed}};
}

Result<nlohmann::json> forget_connection(Assistant& assistant, std::string_view space_id,
                                         const nlohmann::json& data) {
  // For example, space "tavrimeno" and connection "plane" give "tavrimeno:plane". Erasing a key
  // that is not in the map does nothing, so the answer is the same.
  const std::string key = extensions::connection_key(space_id, json_str(data, "connection"));
  auto edited = edit_credentials(assistant, [&](AssistantCredentials& next) -> Result<void> {
    next.connections.erase(key);  // the removed SecretString wipes itself
    return {};
  });
  if (!edited) return fail(edited.error());
  return nlohmann::json{{"forgotten", true}};
}

}  // namespace tesmora::workspace::assistant
