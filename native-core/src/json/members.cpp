/*
 * Looks up one object member by name, testing the kinds first because nlohmann throws when a value
 * is read as the wrong type.
 */
#include "json/members.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace tesmora {

std::string_view json_str(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return {};
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return {};
  // The view points into the string held by `value`, so changing or destroying that member leaves
  // it dangling.
  return it->get_ref<const std::string&>();
}

const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name) {
  // Static because a reference to it is returned; it must outlive the call.
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

const nlohmann::json* find_json_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

bool member_is_true(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* found = find_json_member(value, name);
  // The is_boolean() test must come before get<bool>(), which throws on other kinds.
  return found != nullptr && found->is_boolean() && found->get<bool>();
}

}  // namespace tesmora
