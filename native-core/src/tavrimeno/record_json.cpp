#include "tavrimeno/record_json.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno::detail {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
  auto value = json::parse_strict(text, json::kMaxRecordDepth);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void wipe_json_strings(nlohmann::json& value) {
  if (value.is_string()) {
    wipe_string(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

void append_json_string(SecretString& out, std::string_view text) {
  // The shared writer appends to a std::string; reserving the worst case
  // (every byte as \u00XX, or as U+FFFD's three bytes) up front means it
  // never reallocates, so the one buffer to wipe is this one.
  std::string escaped;
  escaped.reserve(text.size() * 6 + 2);
  json::append_json_string(escaped, text);
  out.append(escaped);
  wipe_string(escaped);
}

}  // namespace tesmora::tavrimeno::detail
