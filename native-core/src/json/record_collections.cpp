/*
 * Converts doubles and string sets between C++ and JSON, and walks object members for the map
 * codec. A read checks the JSON kind first and returns a mismatch as an error.
 */
#include "json/record_collections.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::json {

namespace detail {

bool for_each_member(const nlohmann::json& object,
                     const std::function<bool(const std::string&, const nlohmann::json&)>& each) {
  // get_ref throws on a value that is not an object, so callers check the kind first.
  for (const auto& [key, value] : object.get_ref<const nlohmann::json::object_t&>()) {
    if (!each(key, value)) return false;
  }
  return true;
}

}  // namespace detail

ReadResult<double> ValueCodec<double>::read(const nlohmann::json& value) {
  if (!value.is_number()) return detail::invalid_type(value, "f64");
  // Integers convert too: 3 reads as 3.0, and one past 2^53 may be rounded.
  return value.get<double>();
}
void ValueCodec<double>::write(std::string& out, const double& value) { append_json_value(out, nlohmann::json(value)); }
void ValueCodec<double>::to_value(const double& value, nlohmann::json& slot) { slot = value; }

ReadResult<std::set<std::string>> ValueCodec<std::set<std::string>>::read(const nlohmann::json& value) {
  if (!value.is_array()) return detail::invalid_type(value, "a sequence");
  std::set<std::string> set;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) return std::unexpected(detail::in_element(i, detail::invalid_type(value[i], "a string").error()));
    // A repeat is dropped here: ["b","a","b"] is written back as ["a","b"].
    set.insert(value[i].get_ref<const std::string&>());
  }
  return set;
}
void ValueCodec<std::set<std::string>>::write(std::string& out, const std::set<std::string>& set) {
  out += '[';
  bool first = true;
  for (const auto& text : set) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, text);
  }
  out += ']';
}
void ValueCodec<std::set<std::string>>::to_value(const std::set<std::string>& set, nlohmann::json& slot) {
  // Starting from an array makes an empty set [] and not null.
  slot = nlohmann::json::array();
  for (const auto& text : set) slot.push_back(text);
}

}  // namespace tesmora::json
