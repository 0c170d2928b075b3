/*
 * Builds the error values that the assistant's code returns, each a short code followed by the
 * sentence a person reads. Nothing is kept between calls, so the functions can be called in any
 * order and from any thread. Some codes are shared by several functions whose sentences differ, so
 * code that needs to know the exact cause cannot rely on the code alone. Provider failures are
 * chosen by HTTP status, and the settings errors pass through one helper that puts the same
 * opening before each reason.
 */
#include "workspace/assistant/assistant_errors.hpp"

#include <string>

#include "workspace/assistant/id_token.hpp"
#include "workspace/assistant/provider_http.hpp"
#include "workspace/assistant/vault.hpp"

namespace tesmora::workspace::assistant {

Error invalid_provider_choice() { return Error::make("invalid_provider", "Choose ChatGPT, Ollama, or Hugging Face."); }

Error invalid_model_choice() { return Error::make("invalid_model", "Choose a model returned by your provider."); }

Error assistant_http_failed() { return Error::make("assistant_http", "Could not initialize assistant networking."); }

Error operation_not_found() { return Error::make("not_found", "Assistant operation not found."); }

Error invalid_mascot_choice() { return Error::make("invalid_mascot", "Choose a mascot for this space."); }

// The model list returns this unless the engine status holds `connected` as exactly true; a status
// without that member reads as null and ends here too.
Error ollama_unavailable() {
  return Error::make("ollama_unavailable", "Start Ollama, then connect it from model settings.");
}

// The model list tests for an empty token after releasing the credentials lock and before sending
// anything, so this answer costs no request to the provider.
Error huggingface_token_missing() {
  return Error::make("provider_not_connected", "Save your Hugging Face token first.");
}

// Shares its code with invalid_provider_choice: a provider "other" gets this sentence when models
// are listed and the other one when settings are saved.
Error unknown_model_provider() { return Error::make("invalid_provider", "Choose an assistant provider."); }

Error huggingface_not_connected() { return Error::make("provider_not_connected", "Connect Hugging Face first."); }

// Both limits are plain text here, not taken from constants, so a change to the bounds must also
// be made in this sentence.
Error invalid_chat_message() {
  return Error::make("invalid_message",
                     "Write a message of up to 16,000 characters and keep selected context under 60,000 characters.");
}

Error chat_busy() { return Error::make("busy", "An AI request is already running. Wait for it to finish."); }

Error chat_request_conflict() {
  return Error::make("request_conflict", "This request was already used for a different message.");
}

Error empty_chat_response() {
  return Error::make("empty_response",
                     "The provider did not return a usable text response. Your message has not been added to the "
                     "conversation.");
}

// The code "provider_not_connected" also belongs to chatgpt_sign_in_again and the two Hugging Face
// errors; only the sentence tells which account needs attention.
Error chatgpt_not_connected() {
  return Error::make("provider_not_connected", "Continue with ChatGPT to connect your account.");
}

Error chatgpt_sign_in_again() { return Error::make("provider_not_connected", "Sign in with ChatGPT again."); }

Error invalid_huggingface_token() {
  return Error::make("invalid_token", "Enter a Hugging Face token with Inference Providers permission.");
}

Error unknown_chatgpt_account() { return Error::make("invalid_account", "Choose a saved ChatGPT account."); }

Error oauth_invalid_error() {
  return Error::make("oauth_invalid", "ChatGPT identity validation failed. Start a new sign-in.");
}

Error chatgpt_plan_not_granted() {
  return Error::make("chatgpt_plan_permission",
                     "ChatGPT plan usage was not granted. Authorize it in ChatGPT, then reconnect.");
}

Error sign_in_random_unavailable() { return Error::make("random_unavailable", "Secure sign-in could not start."); }

// Also covers a reply that did arrive: fetch_model_list returns it when the JSON is not an object
// or its list member is missing or not an array.
Error provider_network_error() {
  return Error::make("provider_network", "Could not reach the provider. Check your connection and try again.");
}

// Call it only with a status already judged a failure. There is no success case, so 200 would come
// out as "provider_request".
Error provider_status_error(long status) {
  switch (status) {
    // A 401 and a 403 share one answer, since reconnecting and checking permissions is the advice
    // for both.
    case 401:
    case 403:
      return Error::make("provider_authorization",
                         "The provider did not authorize this request. Reconnect your account and check its "
                         "permissions.");
    case 402:
      return Error::make("provider_billing", "Your provider needs available inference credit or an eligible plan.");
    case 429:
      return Error::make("provider_limit",
                         "The provider's usage limit was reached. Try later or choose another provider.");
    // Takes every status not named above, so 404 and 500 give the same error and the number itself
    // is not passed on.
    default:
      return Error::make("provider_request",
                         "The provider could not complete this request. No action was performed.");
  }
}

Error provider_response_size_error() {
  return Error::make("provider_response_size", "The provider response is too large.");
}

Error provider_protocol() {
  return Error::make("provider_protocol", "The provider returned an unexpected response.");
}

Error provider_generation_failed() {
  return Error::make("provider_generation", "The provider did not complete this response. Try again.");
}

Error incomplete_stream() {
  return Error::make("incomplete_stream", "The response ended before completion. Try again.");
}

Error superset_link_invalid() { return Error::make("invalid_url", "Reconnect Superset before opening a chart."); }

Error service_not_in_space() { return Error::make("invalid_connection", "Choose a service in this space."); }

Error sign_in_pending() {
  return Error::make("login_pending", "Finish or cancel the current ChatGPT sign-in first.");
}

Error sign_in_listener_failed() {
  return Error::make("oauth_listener", "Could not start the local sign-in callback.");
}

Error sign_in_declined() {
  return Error::make("oauth_declined", "ChatGPT sign-in was declined or not available for this account.");
}

Error sign_in_other_account() {
  return Error::make("oauth_identity", "A different ChatGPT account was returned. Add it as a new account instead.");
}

Error sign_in_cancelled() { return Error::make("oauth_cancelled", "ChatGPT sign-in was cancelled."); }

Error assistant_busy_error() {
  return Error::make("assistant_busy", "Another Tesmora process is updating assistant credentials.");
}

namespace {

// Copies `why` into a string because a string literal and a string_view cannot be joined with +.
Error settings_error(std::string_view why) {
  return Error::make("assistant_settings", "The assistant settings are not valid: " + std::string(why));
}

}  // namespace

Error settings_not_object() { return settings_error("they must be a JSON object."); }

Error settings_member_not_text(std::string_view name) { return settings_error(std::string(name) + " must be text."); }

// For the name "colour" the full sentence reads: The assistant settings are not valid: colour is
// not a setting.
Error settings_member_unknown(std::string_view name) {
  return settings_error(std::string(name) + " is not a setting.");
}

}  // namespace tesmora::workspace::assistant
