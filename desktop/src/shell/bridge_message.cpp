/*
 * Parses the text under a depth cap, then checks only the two members a call must have; other
 * members pass through unchecked.
 */
#include "shell/bridge_message.hpp"

#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::shell {

std::optional<nlohmann::json> read_bridge_message(std::string_view text) {
  auto message = json::parse_strict(text, json::kMaxRecordDepth);
  if (!message || !message->is_object()) return std::nullopt;
  const auto id = message->find("id");
  const auto command = message->find("command");
  // The end() tests come first, since a missing member's iterator must not be dereferenced.
  if (id == message->end() || !id->is_number_integer() || command == message->end() ||
      !command->is_string()) {
    return std::nullopt;
  }
  return std::move(*message);
}

}  // namespace tesmora::shell
