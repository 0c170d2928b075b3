// Reads of one member of a parsed JSON value that never fail: a missing
// member, a member of another kind or a value that is no object gives the
// empty answer each function names. For fixed request members, a declared
// record (json/record.hpp) is the stricter read. Stateless; any thread may
// call them.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora {

// The member `name` of `value` when `value` is an object and that member is a
// string; the empty text in every other case.
std::string_view json_str(const nlohmann::json& value, std::string_view name);

// The member `name` of `value`, whatever its JSON type, when `value` is an
// object that has it; a JSON null in every other case. The answer refers into
// `value` (or to a shared null), so it lives as long as `value` does: copy it
// to keep it longer.
const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name);

// A pointer to the member `name` of `value` when `value` is an object that
// has it; nullptr in every other case (so an absent member and a null one
// stay apart).
const nlohmann::json* find_json_member(const nlohmann::json& value, std::string_view name);

// True only when `value` is an object whose member `name` is the JSON
// boolean true (the text "true" or the number 1 is not).
bool member_is_true(const nlohmann::json& value, std::string_view name);

}  // namespace tesmora
