// Equality of JSON values that keeps integers and floating-point numbers
// apart: nlohmann's operator== says 1 == 1.0, this says they differ.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tesmora::json {

// True when `a` and `b` have the same structure and values, where
//   - an integer equals an integer of the same mathematical value (signed
//     and unsigned kinds alike, so `0` equals `-0`), never a float;
//   - a float equals a float of the same value (1.0 equals 1e0);
//   - objects compare by their sets of members, arrays element by element.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tesmora::json
