// The refusals of the assistant's settings and chat requests that more than
// one file gives, one function per error, so each message is written once.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace::assistant {

// A provider other than ChatGPT, Ollama or Hugging Face: "invalid_provider".
Error invalid_provider_choice();
// A model name that no provider could have returned: "invalid_model".
Error invalid_model_choice();

}  // namespace tesmora::workspace::assistant
