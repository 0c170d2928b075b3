/*
 * Filters JSON values down to those whose "id" equals no existing value's, copied in their given
 * order.
 */
#include "workspace/new_id_values.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/value_equal.hpp"

namespace tesmora::workspace {

namespace {

// The null is static because a reference is returned: a non-object or an object without "id" has
// no member to refer to.
const nlohmann::json& value_id_of(const nlohmann::json& value) {
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find("id");
  return it == value.end() ? kNull : *it;
}

}  // namespace

std::vector<nlohmann::json> next_value_with_new_id(std::span<const nlohmann::json> new_values,
                                                   std::span<const nlohmann::json> existing) {
  std::vector<nlohmann::json> kept;
  for (const auto& value : new_values) {
    const auto& id = value_id_of(value);
    // Compares with `existing` only, not with `kept`: new ids 1, 2, 2 against an existing 1 keep
    // both 2s.
    const bool taken = std::any_of(existing.begin(), existing.end(),
                                   [&](const nlohmann::json& old) { return json::json_equal(value_id_of(old), id); });
    if (!taken) kept.push_back(value);
  }
  return kept;
}

}  // namespace tesmora::workspace
