#include "json/lenient_reader.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::json {

std::optional<nlohmann::json> parse_lenient(std::string_view text, std::size_t max_depth) {
  // The callback sees each array or object start with the number of levels
  // already open around it. A level past the cap is dropped (so the parse
  // keeps no deep tree) and marks the whole text as refused; the parser
  // itself runs to the end without recursing.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t cap = [&](int depth, nlohmann::json::parse_event_t event,
                                                    nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_depth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  auto value = nlohmann::json::parse(text, cap, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tesmora::json
