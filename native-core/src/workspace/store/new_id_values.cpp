/*
 * Filters by scanning the existing values once for each new one, so the cost grows with the
 * product of both sizes.
 */
#include "workspace/store/new_id_values.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "json/value_equal.hpp"

namespace tesmora::workspace {

std::vector<nlohmann::json> next_value_with_new_id(std::span<const nlohmann::json> new_values,
                                                   std::span<const nlohmann::json> existing) {
  std::vector<nlohmann::json> kept;
  for (const auto& value : new_values) {
    const auto& id = member_or_null(value, "id");
    // Only `existing` is searched, not `kept`: with existing id 1 and new ids 1, 2, 2, both 2s
    // stay.
    const bool taken = std::any_of(existing.begin(), existing.end(), [&](const nlohmann::json& old) {
      return json::json_equal(member_or_null(old, "id"), id);
    });
    if (!taken) kept.push_back(value);
  }
  return kept;
}

}  // namespace tesmora::workspace
