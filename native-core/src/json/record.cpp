/*
 * Supplies the parts of record reading and writing that need no templates: access to nlohmann
 * values, the wording of failures, and the codecs for scalars, strings and values kept whole. The
 * templates in record.hpp find a member through the accessors and pass it to its codec, which
 * returns the value or a ReadError; each enclosing level then puts its field or element in front
 * of the reason. Writing has two routes: write appends text, and to_value fills a slot the caller
 * supplies. No state is kept between calls.
 */
#include "json/record.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "json/members.hpp"

namespace tesmora::json {

namespace detail {

bool is_null(const nlohmann::json& value) { return value.is_null(); }
bool is_object(const nlohmann::json& value) { return value.is_object(); }
bool is_array(const nlohmann::json& value) { return value.is_array(); }
// Meaningful only after is_array: nlohmann's size() also answers for other kinds, giving 1 for a
// scalar and 0 for null.
std::size_t array_size(const nlohmann::json& array) { return array.size(); }
const nlohmann::json& array_at(const nlohmann::json& array, std::size_t index) { return array[index]; }
// The index must be below array_size. Past the end, this mutable form would grow the array with
// nulls, and the const form above would be undefined behaviour.
nlohmann::json& array_at(nlohmann::json& array, std::size_t index) { return array[index]; }

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  return find_json_member(object, key);
}

nlohmann::json* find_member(nlohmann::json& object, std::string_view key) {
  // Casting const away is sound because the object came in as mutable; the lookup itself changes
  // nothing.
  return const_cast<nlohmann::json*>(find_member(std::as_const(object), key));
}

// The object iterates in ascending key order, not in the order of the received text: with neither
// key declared, `{"z":1,"b":2}` reports `b`. The key is returned as a copy, so the reason does not
// depend on the object.
std::optional<std::string> first_unknown_key(const nlohmann::json& object, std::span<const std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return key;
  }
  return std::nullopt;
}

void make_null(nlohmann::json& slot) { slot = nullptr; }
void make_object(nlohmann::json& slot) { slot = nlohmann::json::object(); }
void make_array(nlohmann::json& slot) { slot = nlohmann::json::array(); }
// Inserts a null under the key, or returns the member already there, for the codec to overwrite.
nlohmann::json& add_member(nlohmann::json& object, std::string_view key) { return object[std::string(key)]; }
// The reference holds only until the array grows again, so each element must be filled before the
// next is added, as the list codecs do.
nlohmann::json& add_element(nlohmann::json& array) { return array.emplace_back(); }

namespace {

// What a value is, for reasons: never the text of a string, which may be a
// secret.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::array: return "sequence";
    default: return "binary";
  }
}

}  // namespace

// For a value of the wrong kind, while invalid_value is for the right kind outside its range. Read
// as a std::uint8_t, the string "300" gives "invalid type: string, expected an integer from 0 to
// 255", and the number 300 gives "invalid value: integer `300`, expected an integer from 0 to
// 255".
std::unexpected<ReadError> invalid_type(const nlohmann::json& found, std::string_view expected) {
  return read_fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::unexpected<ReadError> invalid_value(const nlohmann::json& found, std::string_view expected) {
  return read_fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

// `members` is the full count, even where a record accepts a shorter array.
std::unexpected<ReadError> invalid_length(std::size_t found, std::string_view description, std::size_t members) {
  return read_fail(fmt::format("invalid length {}, expected {} with {} elements", found, description, members));
}

std::unexpected<ReadError> unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string expected;
  for (const auto k : keys) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", k);
  }
  return read_fail(fmt::format("unknown field `{}`, expected one of {}", key, expected));
}

std::unexpected<ReadError> missing_field(std::string_view key) {
  return read_fail(fmt::format("missing field `{}`", key));
}

// Wrapping happens from the inside out, so the finished reason reads as a path from the outermost
// level, such as "field `apps`: element 3: missing field `layer`".
ReadError in_field(std::string_view key, ReadError inner) {
  return ReadError{fmt::format("field `{}`: {}", key, inner.reason)};
}

ReadError in_element(std::size_t index, std::string_view key, ReadError inner) {
  return ReadError{fmt::format("element {} (`{}`): {}", index, key, inner.reason)};
}

ReadError in_element(std::size_t index, ReadError inner) {
  return ReadError{fmt::format("element {}: {}", index, inner.reason)};
}

}  // namespace detail

namespace {

// An integer written without sign, fraction or exponent, at most `max`.
template <class T>
ReadResult<T> read_unsigned(const nlohmann::json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Compared at 64 bits before narrowing: cast first, 256 would become 0 as a std::uint8_t and
    // pass.
    if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
    return detail::invalid_value(value, expected);
  }
  // number_integer holds a literal with a minus sign (-0 included).
  if (value.is_number_integer()) return detail::invalid_value(value, expected);
  return detail::invalid_type(value, expected);
}

}  // namespace

ReadResult<std::string> ValueCodec<std::string>::read(const nlohmann::json& value) {
  if (!value.is_string()) return detail::invalid_type(value, "a string");
  return value.get_ref<const std::string&>();
}
ReadResult<std::string> ValueCodec<std::string>::take(nlohmann::json& value) {
  if (!value.is_string()) return detail::invalid_type(value, "a string");
  // Moves only after the kind check, so a refused value is left untouched.
  return std::move(value.get_ref<std::string&>());
}
void ValueCodec<std::string>::write(std::string& out, const std::string& value) { append_json_string(out, value); }
void ValueCodec<std::string>::to_value(const std::string& value, nlohmann::json& slot) { slot = value; }

ReadResult<bool> ValueCodec<bool>::read(const nlohmann::json& value) {
  if (!value.is_boolean()) return detail::invalid_type(value, "a boolean");
  return value.get<bool>();
}
void ValueCodec<bool>::write(std::string& out, const bool& value) { out += value ? "true" : "false"; }
void ValueCodec<bool>::to_value(const bool& value, nlohmann::json& slot) { slot = value; }

ReadResult<std::uint8_t> ValueCodec<std::uint8_t>::read(const nlohmann::json& value) {
  return read_unsigned<std::uint8_t>(value, "an integer from 0 to 255");
}
void ValueCodec<std::uint8_t>::write(std::string& out, const std::uint8_t& value) {
  // Widened because append_decimal has only 64-bit signed and unsigned overloads, and a narrower
  // integer would make the call ambiguous.
  append_decimal(out, std::uint64_t{value});
}
void ValueCodec<std::uint8_t>::to_value(const std::uint8_t& value, nlohmann::json& slot) {
  // Stored as number_unsigned, the one kind read_unsigned accepts, so the slot reads back.
  slot = std::uint64_t{value};
}

ReadResult<std::uint32_t> ValueCodec<std::uint32_t>::read(const nlohmann::json& value) {
  return read_unsigned<std::uint32_t>(value, "an unsigned 32-bit integer");
}
void ValueCodec<std::uint32_t>::write(std::string& out, const std::uint32_t& value) {
  append_decimal(out, std::uint64_t{value});
}
void ValueCodec<std::uint32_t>::to_value(const std::uint32_t& value, nlohmann::json& slot) {
  slot = std::uint64_t{value};
}

ReadResult<std::uint64_t> ValueCodec<std::uint64_t>::read(const nlohmann::json& value) {
  return read_unsigned<std::uint64_t>(value, "an unsigned 64-bit integer");
}
void ValueCodec<std::uint64_t>::write(std::string& out, const std::uint64_t& value) { append_decimal(out, value); }
void ValueCodec<std::uint64_t>::to_value(const std::uint64_t& value, nlohmann::json& slot) { slot = value; }

ReadResult<std::int64_t> ValueCodec<std::int64_t>::read(const nlohmann::json& value) {
  constexpr std::string_view kExpected = "a 64-bit integer";
  // is_number_integer() is true for unsigned values too; without the second test a large unsigned
  // one would skip the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // nlohmann parses a literal without a minus sign as unsigned, so 5 arrives here.
    // 9223372036854775807 is the last value accepted; one more would turn negative in the cast.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    return detail::invalid_value(value, kExpected);
  }
  return detail::invalid_type(value, kExpected);
}
void ValueCodec<std::int64_t>::write(std::string& out, const std::int64_t& value) { append_decimal(out, value); }
// Stored as number_integer even when it is not negative, so this codec reads the slot back but the
// unsigned codecs refuse it.
void ValueCodec<std::int64_t>::to_value(const std::int64_t& value, nlohmann::json& slot) { slot = value; }

ReadResult<nlohmann::json> ValueCodec<nlohmann::json>::read(const nlohmann::json& value) { return value; }
// Leaves null behind in `value`, where read above copies the whole tree.
ReadResult<nlohmann::json> ValueCodec<nlohmann::json>::take(nlohmann::json& value) { return std::move(value); }
void ValueCodec<nlohmann::json>::write(std::string& out, const nlohmann::json& value) { append_json_value(out, value); }
void ValueCodec<nlohmann::json>::to_value(const nlohmann::json& value, nlohmann::json& slot) { slot = value; }

ReadResult<AnyValue> ValueCodec<AnyValue>::read(const nlohmann::json& value) { return AnyValue(value); }
ReadResult<AnyValue> ValueCodec<AnyValue>::take(nlohmann::json& value) { return AnyValue(std::move(value)); }
void ValueCodec<AnyValue>::write(std::string& out, const AnyValue& value) {
  if (const std::string* text = value.compact_text()) {
    // Appended as it stands, without parsing. This relies on the promise made to from_compact_text
    // that the text is what append_json_value would write.
    out += *text;
  } else {
    append_json_value(out, value.get());
  }
}
// Parses text on first use and copies the tree into the slot. Being the const get(), it keeps the
// text, so a later write can still append it directly.
void ValueCodec<AnyValue>::to_value(const AnyValue& value, nlohmann::json& slot) { slot = value.get(); }

}  // namespace tesmora::json
