/*
 * Joins three sources into one JSON value for a space: its database rows, a copy of the saved
 * credentials and the live sign-in progress. The space is read first and its failure ends the
 * call, while a credentials failure leaves the copy at its defaults and fills the warning. The
 * account list, the connected flag and the connections all come from that one copy, so they agree
 * with each other even if the credentials change meanwhile.
 */
#include "workspace/assistant/assistant_state.hpp"

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/space_services.hpp"

namespace tesmora::workspace::assistant {

namespace {

constexpr std::size_t kLabelIdScalars = 6;

// Drops the first total - count scalars, so a multi-byte character is not split: for "abcdefgh"
// and 6, the first 2 are measured and "cdefgh" remains. The result is a view into `text` and must
// not outlive it.
std::string_view last_scalars(std::string_view text, std::size_t count) {
  const std::size_t total = count_scalar_values(text);
  if (total <= count) return text;
  return text.substr(truncate_scalar_values(text, total - count).size());
}

}  // namespace

nlohmann::json account_summaries(const std::vector<Account>& accounts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& account : accounts) {
    std::string label = account.email;
    label += " \u00b7 ";
    label += last_scalars(account.client_id, kLabelIdScalars);
    out.push_back({{"email", account.email}, {"id", account.client_id}, {"label", std::move(label)}});
  }
  return out;
}

bool chatgpt_connected(const AssistantCredentials& credentials, std::uint64_t now_unix) {
  if (!credentials.selected) return false;
  for (const auto& account : credentials.accounts) {
    if (account.client_id != *credentials.selected) continue;
    // The first account with the selected id decides. An expires_at equal to now_unix counts as
    // run out, so then a refresh token is needed.
    return !account.access_token.empty() && (account.expires_at > now_unix || !account.refresh_token.empty());
  }
  return false;
}

Result<nlohmann::json> assistant_state(WorkspaceStore& store, Assistant& assistant, std::string_view space_id) {
  auto space = read_assistant_space(store, space_id);
  if (!space) return fail(space.error());

  AssistantCredentials copy;
  nlohmann::json warning = nullptr;
  if (auto held = read_assistant_credentials(assistant)) {
    copy = held->credentials().clone();
  } else {
    warning = held.error().message;
  }  // the credentials lock is released here, before the sign-in lock

  nlohmann::json chatgpt = {{"accounts", account_summaries(copy.accounts)},
                            {"connected", chatgpt_connected(copy, unix_seconds(assistant.now()))},
                            {"selected", copy.selected ? nlohmann::json(*copy.selected) : nlohmann::json(nullptr)}};
  {
    std::unique_lock lock(assistant.sign_in_lock());
    // `sign_in` refers to state guarded by this lock, so both values are copied into the JSON
    // inside the block and describe the same moment.
    const SignInState& sign_in = assistant.sign_in_state_locked(lock);
    chatgpt["pending"] = sign_in.in_progress();
    chatgpt["error"] = sign_in.error ? nlohmann::json(*sign_in.error) : nlohmann::json(nullptr);
  }

  return nlohmann::json{
      {"settings", std::move(space->settings.get())},
      {"turns", std::move(space->turns.get())},
      {"credential_warning", std::move(warning)},
      {"chatgpt", std::move(chatgpt)},
      {"huggingface", {{"configured", !copy.hf_token.empty()}}},
      {"connections", annotate_space_extensions(space_extension_services(space_id), space_id, copy.connections)}};
}

}  // namespace tesmora::workspace::assistant
