// The assistant's single entry for the page: every request path that
// begins "assistant/". In this order:
//   1. the space must exist (require_space), whatever the path;
//   2. the path must be one of the fourteen below, compared exactly, and
//      meet its data rule: `assistant/state` without data, every other path
//      with data; else not_found;
//   3. the operation runs and its reply or error is the answer, unchanged.
// The router keeps nothing between requests. It saves the settings and
// answers the state and the model lists itself; every other path belongs
// to the operation it names.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/assistant_requests.hpp"
#include "workspace/assistant/assistant_state.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/chat_turn.hpp"
#include "workspace/assistant/chatgpt_tokens.hpp"
#include "workspace/assistant/credential_edits.hpp"
#include "workspace/assistant/extensions/extension_requests.hpp"
#include "workspace/assistant/model_lists.hpp"
#include "workspace/assistant/provider_http.hpp"
#include "workspace/assistant/service_links.hpp"
#include "workspace/assistant/sign_in.hpp"
#include "workspace/ollama/engine_status.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

using assistant::Assistant;

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// `assistant/settings`: checks in order, then saves the values as they came.
Result<nlohmann::json> save_settings(Workspace& ws, std::string_view space_id, const nlohmann::json& data) {
  const std::string_view provider = json_str(data, "provider");
  const std::string_view model = json_str(data, "model");
  const std::string_view mascot = json_str(data, "mascot");
  if (!is_one_of(provider, {"chatgpt", "ollama", "huggingface"})) {
    return fail(assistant::invalid_provider_choice());
  }
  if (!assistant::validate_model_name(model, /*allow_empty=*/true)) {
    return fail(assistant::invalid_model_choice());
  }
  if (!is_one_of(mascot, {"Default", "Einstein", "Cheetah", "Galileo"})) {
    return fail(assistant::invalid_mascot_choice());
  }
  if (auto saved = assistant::save_assistant_settings(ws.store(), space_id, provider, model, mascot); !saved) {
    return fail(saved.error());
  }
  return nlohmann::json{{"saved", true}};
}

// GET <base>/v1/models with the bearer token; the answer's `member` must be
// a list.
Result<nlohmann::json> fetch_model_list(Assistant& assistant, const std::string& base_url, std::string_view token,
                                        std::string_view member) {
  const SecretString authorization = assistant::bearer_authorization(token);
  auto answer = assistant::read_provider_json(
      assistant.http(), {.url = base_url + "/v1/models", .headers = {{"Authorization", authorization.view()}}});
  if (!answer) return fail(answer.error());
  if (!answer->is_object()) return fail(assistant::provider_network_error());
  auto list = answer->find(member);
  if (list == answer->end() || !list->is_array()) return fail(assistant::provider_network_error());
  return std::move(*list);
}

// `assistant/models`: {"models": entries} of the data's provider.
Result<nlohmann::json> model_list(Workspace& ws, Assistant& assistant, const nlohmann::json& data) {
  const std::string_view provider = json_str(data, "provider");
  nlohmann::json entries;
  if (provider == "ollama") {
    const nlohmann::json status = ollama_status(ws.local_models());
    if (status.value("connected", nlohmann::json()) != nlohmann::json(true)) {
      return fail(assistant::ollama_unavailable());
    }
    const nlohmann::json models = status.value("models", nlohmann::json());
    entries = assistant::ollama_model_entries(models.is_array() ? models : nlohmann::json::array());
  } else if (provider == "chatgpt") {
    auto token = assistant::chatgpt_access_token(assistant);
    if (!token) return fail(token.error());
    auto models = fetch_model_list(assistant, assistant.settings().openai_api_url, token->view(), "models");
    if (!models) return fail(models.error());
    entries = assistant::chatgpt_model_entries(*models);
  } else if (provider == "huggingface") {
    SecretString token;
    {
      auto held = assistant::read_assistant_credentials(assistant);
      if (!held) return fail(held.error());
      token = held->credentials().hf_token.clone();
    }  // the credentials lock is released here, before anything is sent
    if (token.empty()) return fail(assistant::huggingface_token_missing());
    auto models = fetch_model_list(assistant, assistant.settings().huggingface_router_url, token.view(), "data");
    if (!models) return fail(models.error());
    entries = assistant::huggingface_model_entries(*models);
  } else {
    return fail(assistant::unknown_model_provider());
  }
  return nlohmann::json{{"models", std::move(entries)}};
}

Result<nlohmann::json> run_operation(const std::shared_ptr<Workspace>& ws, const NormalisedRequest& request) {
  const std::string_view path = request.path;
  const std::string_view space = request.space;
  const nlohmann::json& data = request.data;
  const auto& shared_assistant = ws->assistant();
  Assistant& assistant = *shared_assistant;

  if (path == "assistant/state") {
    if (!request.no_data) return fail(assistant::operation_not_found());
    return assistant::assistant_state(ws->store(), assistant, space);
  }
  // Every other path needs a data value.
  const bool known = is_one_of(
      path, {"assistant/chat", "assistant/read", "assistant/models", "assistant/settings", "assistant/auth/start",
             "assistant/connection", "assistant/huggingface", "assistant/auth/cancel", "assistant/auth/account",
             "assistant/auth/signout", "assistant/open-service", "assistant/connection/forget",
             "assistant/huggingface/forget"});
  if (!known || request.no_data) return fail(assistant::operation_not_found());

  if (path == "assistant/chat") return assistant::run_chat_turn(*ws, assistant, space, data);
  if (path == "assistant/read") return assistant::extensions::run_connector_tool(assistant, space, data);
  if (path == "assistant/models") return model_list(*ws, assistant, data);
  if (path == "assistant/settings") return save_settings(*ws, space, data);
  if (path == "assistant/auth/start") return assistant::start_chatgpt_sign_in(shared_assistant, ws->store(), data);
  if (path == "assistant/connection") {
    return assistant::extensions::connect_extension_service(assistant, space, data);
  }
  if (path == "assistant/huggingface") return assistant::save_huggingface_token(assistant, data);
  if (path == "assistant/auth/cancel") return assistant::cancel_chatgpt_sign_in(assistant);
  if (path == "assistant/auth/account") return assistant::select_account(assistant, data);
  if (path == "assistant/auth/signout") return assistant::sign_out(assistant);
  if (path == "assistant/open-service") return assistant::open_service_link(assistant, space, data);
  if (path == "assistant/connection/forget") return assistant::forget_connection(assistant, space, data);
  return assistant::forget_huggingface_token(assistant);  // "assistant/huggingface/forget"
}

}  // namespace

Result<nlohmann::json> handle_assistant_request(const std::shared_ptr<Workspace>& ws,
                                                const NormalisedRequest& request) {
  if (auto exists = require_space(ws->store(), request.space); !exists) return fail(exists.error());
  return run_operation(ws, request);
}

}  // namespace tesmora::workspace
