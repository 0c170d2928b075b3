#include "workspace/assistant/assistant_errors.hpp"

namespace tesmora::workspace::assistant {

Error invalid_provider_choice() { return Error::make("invalid_provider", "Choose ChatGPT, Ollama, or Hugging Face."); }

Error invalid_model_choice() { return Error::make("invalid_model", "Choose a model returned by your provider."); }

}  // namespace tesmora::workspace::assistant
