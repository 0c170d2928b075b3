// The errors of the assistant: its settings, models, chats, ChatGPT sign-in
// and provider calls, one function per error, so each message is written
// once, byte for byte. The provider, identity-token and vault errors are
// declared beside the code that documents them (provider_http.hpp,
// id_token.hpp, vault.hpp) and written here.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {

// A provider other than ChatGPT, Ollama or Hugging Face: "invalid_provider".
Error invalid_provider_choice();
// A model name that no provider could have returned: "invalid_model".
Error invalid_model_choice();
// The assistant's HTTP client could not be made: "assistant_http".
Error assistant_http_failed();
// A path that names no assistant operation, or data against its route: "not_found".
Error operation_not_found();
// A mascot other than Default, Einstein, Cheetah or Galileo: "invalid_mascot".
Error invalid_mascot_choice();
// Ollama does not answer as connected: "ollama_unavailable".
Error ollama_unavailable();
// Listing Hugging Face models without a saved token: "provider_not_connected".
Error huggingface_token_missing();
// Listing the models of an unknown provider: "invalid_provider".
Error unknown_model_provider();
// A Hugging Face chat without a saved token: "provider_not_connected".
Error huggingface_not_connected();
// A chat message, context or request id out of its bounds: "invalid_message".
Error invalid_chat_message();
// The engine permit is taken by another request: "busy".
Error chat_busy();
// A request id reused for another message: "request_conflict".
Error chat_request_conflict();
// The provider's answer is blank or over its size limit: "empty_response".
Error empty_chat_response();
// No ChatGPT account is selected: "provider_not_connected".
Error chatgpt_not_connected();
// The selected ChatGPT account has no refresh token: "provider_not_connected".
Error chatgpt_sign_in_again();
// A Hugging Face token of the wrong length, prefix or with white space: "invalid_token".
Error invalid_huggingface_token();
// An account id that is not saved: "invalid_account".
Error unknown_chatgpt_account();
// The granted scope lacks plan usage: "chatgpt_plan_permission".
Error chatgpt_plan_not_granted();
// The secure random source failed while starting a sign-in: "random_unavailable".
Error sign_in_random_unavailable();
// A provider answer that does not read as JSON: "provider_protocol".
Error provider_protocol();
// The response stream reported a failure: "provider_generation".
Error provider_generation_failed();
// The response stream ended before its completion event: "incomplete_stream".
Error incomplete_stream();
// A saved Superset address that does not parse: "invalid_url".
Error superset_link_invalid();
// A service link for a service the space does not have: "invalid_connection".
Error service_not_in_space();
// A sign-in started while another is in progress: "login_pending".
Error sign_in_pending();
// The loopback callback listener could not start: "oauth_listener".
Error sign_in_listener_failed();
// The callback carries an error: "oauth_declined".
Error sign_in_declined();
// A reconnect returned another account: "oauth_identity".
Error sign_in_other_account();
// The sign-in attempt was replaced or cancelled: "oauth_cancelled".
Error sign_in_cancelled();
// The assistant settings file, all "assistant_settings": not an object; a
// member `name` that is not text; a member `name` that is no setting.
Error settings_not_object();
Error settings_member_not_text(std::string_view name);
Error settings_member_unknown(std::string_view name);

}  // namespace tesmora::workspace::assistant
