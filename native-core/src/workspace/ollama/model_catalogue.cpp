/*
 * Holds the built-in model list and answers two questions about a model name: its listed download
 * size, and whether the name may be sent to the engine. The list is built anew on each call, so no
 * state is shared. The size lookup compares ids exactly and does not check the name's form;
 * pull_model() runs the name check first.
 */
#include "workspace/ollama/model_catalogue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "workspace/ollama/ollama_errors.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::size_t kMaxModelNameBytes = 160;

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Matches anywhere in the name, so "Qwen3-CLOUD" is lowered to "qwen3-cloud" and refused, and so
// is "mycloudy:1b".
bool contains_cloud_in_any_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("cloud") != std::string::npos;
}

}  // namespace

nlohmann::json ollama_model_catalogue() {
  // ram_gb is a float only where it has a fraction; size_gb always is one.
  return nlohmann::json::array({
      {{"id", "gemma3:1b"},
       {"name", "Gemma 3 \u00b7 1B"},
       {"kind", "text"},
       {"size_gb", 0.806},
       {"ram_gb", 2.5},
       {"description", "Scrittura e riassunti. Il punto di partenza pi\u00f9 leggero."},
       {"source", "https://ollama.com/library/gemma3:1b"}},
      {{"id", "qwen3:1.7b"},
       {"name", "Qwen 3 \u00b7 1.7B"},
       {"kind", "text"},
       {"size_gb", 1.4},
       {"ram_gb", 4},
       {"description", "Assistente multilingue per note e classificazione."},
       {"source", "https://ollama.com/library/qwen3:1.7b"}},
      {{"id", "embeddinggemma:300m"},
       {"name", "EmbeddingGemma"},
       {"kind", "embedding"},
       {"size_gb", 0.622},
       {"ram_gb", 2},
       {"description", "Ricerca semantica multilingue. Richiede Ollama 0.11.10+."},
       {"source", "https://ollama.com/library/embeddinggemma"}},
  });
}

std::optional<double> catalogue_size_gb(std::string_view model) {
  for (const auto& entry : ollama_model_catalogue()) {
    // operator[] on a const entry needs the key to exist, so every catalogue entry must keep both
    // "id" and "size_gb".
    const auto& size = entry["size_gb"];
    if (entry["id"].get_ref<const std::string&>() == model && size.is_number())
      return size.get<double>();
  }
  return std::nullopt;
}

Result<void> validate_ollama_model_name(std::string_view name) {
  const bool acceptable = !name.empty() && name.size() <= kMaxModelNameBytes &&
                          !contains_cloud_in_any_case(name) &&
                          name.find("://") == std::string_view::npos &&
                          std::all_of(name.begin(), name.end(), [](char c) {
                            return is_ascii_letter_or_digit(c) ||
                                   std::string_view("_.:/-").find(c) != std::string_view::npos;
                          });
  if (!acceptable) return fail(invalid_model_name());
  return {};
}

}  // namespace tesmora::workspace
