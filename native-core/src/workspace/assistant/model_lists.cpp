/*
 * Maps three providers' model lists to entries of one shape. Each mapper passes its input through
 * as_list, drops the elements its provider's rule excludes and builds the rest with entry, so
 * input that is not a list gives an empty array and no error.
 */
#include "workspace/assistant/model_lists.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/members.hpp"

namespace tesmora::workspace::assistant {

namespace {

constexpr std::size_t kMaxHuggingFaceEntries = 250;

// Both inner lists are pairs that begin with a string, which makes nlohmann::json build an object
// and not an array.
nlohmann::json entry(nlohmann::json id, nlohmann::json name) {
  return nlohmann::json{{"id", std::move(id)}, {"name", std::move(name)}};
}

// The provider's list; anything else reads as an empty list.
const nlohmann::json& as_list(const nlohmann::json& models) {
  // Static because a reference to it is returned; a local array would be gone by the time the
  // caller loops over it.
  static const nlohmann::json empty = nlohmann::json::array();
  return models.is_array() ? models : empty;
}

// A missing `architecture` or `output_modalities` ends up as null and the model is kept. An empty
// list is still a list, holds no "text" and drops the model.
bool produces_text(const nlohmann::json& model) {
  const nlohmann::json architecture = member_or_null(model, "architecture");
  const nlohmann::json modalities = member_or_null(architecture, "output_modalities");
  if (!modalities.is_array()) return true;
  return std::any_of(modalities.begin(), modalities.end(),
                     [](const nlohmann::json& m) { return m.is_string() && m.get_ref<const std::string&>() == "text"; });
}

}  // namespace

nlohmann::json chatgpt_model_entries(const nlohmann::json& models) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& model : as_list(models)) {
    const nlohmann::json visibility = member_or_null(model, "visibility");
    if (!visibility.is_string() || visibility.get_ref<const std::string&>() != "list") continue;
    entries.push_back(entry(member_or_null(model, "slug"), member_or_null(model, "display_name")));
  }
  return entries;
}

nlohmann::json huggingface_model_entries(const nlohmann::json& models) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& model : as_list(models)) {
    // Counts kept entries, not elements read: with 300 elements of which the first 100 are
    // dropped, the other 200 are all returned.
    if (entries.size() == kMaxHuggingFaceEntries) break;
    if (!produces_text(model)) continue;
    const nlohmann::json id = member_or_null(model, "id");
    entries.push_back(entry(id, id));
  }
  return entries;
}

nlohmann::json ollama_model_entries(const nlohmann::json& models) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& model : as_list(models)) {
    // Tested on the element itself, before its name is copied into an entry.
    if (is_embedding_model(model)) continue;
    const nlohmann::json name = member_or_null(model, "name");
    entries.push_back(entry(name, name));
  }
  return entries;
}

bool is_embedding_model(const nlohmann::json& model) {
  return json_str(model, "name").find("embed") != std::string_view::npos;
}

}  // namespace tesmora::workspace::assistant
