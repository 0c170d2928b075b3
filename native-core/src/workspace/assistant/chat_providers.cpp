/*
 * Sends one conversation to a model service and brings back the answer text. Each path first
 * secures what it needs, a token or a usable model, then builds a JSON body, makes the request and
 * takes the text out of the reply. The two remote paths use the assistant's HTTP client and
 * configured addresses, while the local one goes through the workspace's engine client. Failures
 * come back as error values.
 */
#include "workspace/assistant/chat_providers.hpp"

#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/chatgpt_tokens.hpp"
#include "workspace/assistant/provider_http.hpp"
#include "workspace/assistant/response_events.hpp"
#include "workspace/ollama/engine_status.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/ollama/model_catalogue.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::assistant {

namespace {

constexpr int kHuggingFaceMaxTokens = 1400;
constexpr int kOllamaContext = 4096;
constexpr int kOllamaPredict = 1200;
constexpr int kOllamaThreads = 4;

// Stored answers from earlier turns may hold anything the database held;
// a byte that is not UTF-8 goes out as U+FFFD instead of failing the dump.
std::string json_text(const nlohmann::json& value) {
  // The arguments before the error handler keep dump's defaults: compact output with non-ASCII
  // characters left unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text at value[first][second]..., or "" when any step is missing or
// of another type.
std::string text_at(const nlohmann::json& value, std::initializer_list<nlohmann::json> path) {
  // Walks by pointer, so only the final string is copied. For the path "choices", 0, "message",
  // "content", a reply whose `choices` is an empty array stops at the index step, since its size 0
  // <= 0, and gives "". The bounds are tested first because indexing a const array past its end is
  // undefined.
  const nlohmann::json* at = &value;
  for (const auto& step : path) {
    if (step.is_string()) {
      if (!at->is_object()) return {};
      const auto found = at->find(step.get_ref<const std::string&>());
      if (found == at->end()) return {};
      at = &*found;
    } else {
      const auto index = step.get<std::size_t>();
      if (!at->is_array() || at->size() <= index) return {};
      at = &(*at)[index];
    }
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

// The whole event stream of an answer whose head carried a 2xx status, at
// most kMaxProviderJsonBytes bytes.
Result<std::string> read_event_stream(http::HttpClient& client, const http::Request& request) {
  long status = 0;
  bool too_large = false;
  std::string body;
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& head) {
            status = head.status;
            // Returning false stops the transfer, which `stream` then reports as `stopped`. The
            // status is saved first so that the error below can carry it.
            return status >= 200 && status <= 299;  // an error answer's body is not read
          },
      .on_data =
          [&](std::string_view chunk) {
            // Tested before appending, so the body cannot grow past the limit. A stream of exactly
            // the limit is still accepted.
            if (body.size() + chunk.size() > kMaxProviderJsonBytes) {
              too_large = true;
              return false;
            }
            body.append(chunk);
            return true;
          },
  };
  auto sent = client.stream(request, handler);
  if (!sent) {
    // Both refusals by the handlers above arrive as `stopped`, and any other kind is a network
    // failure. `too_large` tells the two apart: when it is not set, the head check stopped the
    // transfer and `status` holds the code outside 2xx.
    if (sent.error().kind != http::HttpErrorKind::stopped) return fail(provider_network_error());
    if (too_large) return fail(provider_response_size_error());
    return fail(provider_status_error(status));
  }
  return body;
}

}  // namespace

Result<std::string> ask_chatgpt(Assistant& assistant, std::string_view model, const nlohmann::json& conversation) {
  auto token = chatgpt_access_token(assistant);
  if (!token) return fail(token.error());
  // Kept in a named local so that the view placed in the request headers stays valid for the whole
  // call.
  const SecretString authorization = bearer_authorization(token->view());

  nlohmann::json input = nlohmann::json::array();
  // Entry 0 travels as `instructions`, so copying starts at 1: system, user, assistant, user gives
  // three input entries. The conversation must not be empty, because at(0) below would throw.
  for (std::size_t i = 1; i < conversation.size(); ++i) input.push_back(conversation[i]);
  const std::string body = json_text({{"model", model},
                                      {"instructions", conversation.at(0).at("content")},
                                      {"input", std::move(input)},
                                      {"store", false},
                                      {"stream", true}});
  auto stream = read_event_stream(assistant.http(),
                                  {.method = http::Method::post,
                                   .url = assistant.settings().openai_api_url + "/v1/responses",
                                   .headers = {{"Authorization", authorization.view()}},
                                   .body = body,
                                   .content_type = "application/json"});
  if (!stream) return fail(stream.error());
  return parse_response_events(*stream);  // decodes lossily itself
}

Result<std::string> ask_huggingface(Assistant& assistant, std::string_view model,
                                    const nlohmann::json& conversation) {
  SecretString token;
  {
    auto held = read_assistant_credentials(assistant);
    if (!held) return fail(held.error());
    token = held->credentials().hf_token.clone();
  }  // the credentials lock is released here, before anything is sent
  // Tested after a successful read, so a missing token and unreadable credentials give different
  // errors.
  if (token.empty()) return fail(huggingface_not_connected());
  const SecretString authorization = bearer_authorization(token.view());

  const std::string body = json_text(
      {{"model", model}, {"messages", conversation}, {"stream", false}, {"max_tokens", kHuggingFaceMaxTokens}});
  auto reply = read_provider_json(assistant.http(),
                                  {.method = http::Method::post,
                                   .url = assistant.settings().huggingface_router_url + "/v1/chat/completions",
                                   .headers = {{"Authorization", authorization.view()}},
                                   .body = body,
                                   .content_type = "application/json"});
  if (!reply) return fail(reply.error());
  // A reply of another shape gives "" and no error here. run_chat_turn then refuses it as an empty
  // answer, so it is not stored.
  return text_at(*reply, {"choices", 0, "message", "content"});
}

Result<std::string> ask_ollama(Workspace& workspace, std::string_view model, const nlohmann::json& conversation) {
  // The form of the name is checked before it is handed to the engine client, and the model itself
  // is checked for completion use before the chat call is made.
  if (auto valid = validate_ollama_model_name(model); !valid) return fail(valid.error());
  const LocalModelClient& engine = workspace.local_models();
  if (auto usable = ollama_check_model(engine, workspace.hardware_probe(), model, ModelUse::completion); !usable) {
    return fail(usable.error());
  }
  // A keep_alive of 0 makes Ollama unload the model once it has answered, which frees its memory
  // but means the next turn loads it again. num_ctx covers prompt and answer together, so a full
  // answer of 1200 tokens leaves 4096 - 1200 = 2896 for the conversation.
  const nlohmann::json body = {
      {"model", model},
      {"messages", conversation},
      {"stream", false},
      {"keep_alive", 0},
      {"options", {{"num_ctx", kOllamaContext}, {"num_predict", kOllamaPredict}, {"num_thread", kOllamaThreads}}},
  };
  auto reply = ollama_request(engine, "chat", &body);
  if (!reply) return fail(reply.error());
  return text_at(*reply, {"message", "content"});
}

}  // namespace tesmora::workspace::assistant
