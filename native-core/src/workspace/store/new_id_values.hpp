// Picking the JSON values whose "id" is not taken yet (POHODA batch results).
#pragma once

#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace {

// Each value of `new_values`, in order, whose member "id" equals the member
// "id" of none of `existing`. A missing "id" (or a value that is not an
// object) counts as null. Equality is exact and keeps number kinds apart:
// texts byte for byte, 1 never equals 1.0, arrays element by element,
// objects member by member. With no existing values every new one is kept.
std::vector<nlohmann::json> next_value_with_new_id(std::span<const nlohmann::json> new_values,
                                                   std::span<const nlohmann::json> existing);

}  // namespace tesmora::workspace
