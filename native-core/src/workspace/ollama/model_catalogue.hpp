// The built-in catalogue of local models that the personal workspace suggests
// for download, and the rule that decides which model names are ever sent to
// the local engine: plain local names only, never a web address and never a
// model that runs in the engine maker's cloud. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

// The catalogue as a JSON array, in this order: "gemma3:1b", "qwen3:1.7b",
// "embeddinggemma:300m". Each entry is an object {description, id, kind,
// name, ram_gb, size_gb, source}; size_gb is a float in gigabytes (10^9
// bytes). Never fails.
nlohmann::json ollama_model_catalogue();

// The catalogue's "size_gb" of the entry whose "id" is `model`, when there is
// one and its size is a number.
std::optional<double> catalogue_size_gb(std::string_view model);

// Succeeds when `name` is 1 to 160 bytes, holds no "cloud" in any letter
// case and no "://", and consists only of ASCII letters, digits and the
// characters "_", ".", ":", "/", "-". Otherwise `invalid_model` "Scegli un
// modello Ollama locale, senza URL o modelli cloud.".
[[nodiscard]] Result<void> validate_ollama_model_name(std::string_view name);

}  // namespace tesmora::workspace
