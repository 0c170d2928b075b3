// How each provider's model list becomes the entries the page offers as a
// space's model: {"id": …, "name": …}, both copied from the provider's
// answer as they are (a missing member becomes null, another type stays
// that type). Each mapper walks the list once and keeps the provider's
// order; nothing is sorted, de-duplicated or filled in. An element that is
// not an object reads as having no members. Pure functions; none can fail.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::assistant {

// The OpenAI API's `models`: only elements whose `visibility` is exactly
// the text "list"; id `slug`, name `display_name`. No limit.
nlohmann::json chatgpt_model_entries(const nlohmann::json& models);

// The inference router's `data`: an element whose
// `architecture.output_modalities` is a list is kept only when the list
// holds the text "text"; one without such a list is kept. id and name both
// `id`. At most the first 250 kept, the rest of the list is not looked at.
nlohmann::json huggingface_model_entries(const nlohmann::json& models);

// The local engine's `models`: embedding models (is_embedding_model) left
// out; id and name both `name`. No limit.
nlohmann::json ollama_model_entries(const nlohmann::json& models);

// True when the entry's `name` (read as text, "" when not one) contains
// "embed", byte for byte ("Embed" does not count).
bool is_embedding_model(const nlohmann::json& model);

}  // namespace tesmora::workspace::assistant
