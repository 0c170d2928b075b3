// Compact JSON text for records written in their declared member order.
//
// Strings follow one escaping rule everywhere (it is nlohmann's dump() with
// ensure_ascii off, which this file reuses): quotation mark and backslash
// escaped with a backslash; U+0008, U+0009, U+000A, U+000C, U+000D as \b,
// \t, \n, \f, \r; every other character below U+0020 as \u00 and two
// lower-case hexadecimal digits; everything else, "/" and non-ASCII text
// included, written unescaped as UTF-8. Bytes that are not valid UTF-8 are
// written as U+FFFD, so writing never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::json {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` compactly: object members in the value's own (ascending)
// key order, integers in decimal, other numbers in the shortest form that
// reads back to the same double.
void append_json_value(std::string& out, const nlohmann::json& value);

// append_json_value into a new text.
std::string to_compact_json(const nlohmann::json& value);

// Decimal digits, "-" first when negative.
void append_decimal(std::string& out, std::uint64_t value);
void append_decimal(std::string& out, std::int64_t value);

}  // namespace tesmora::json
