// Declared records: a plain struct is read strictly from a JSON value and
// written as compact JSON text or as a JSON value, from one declaration of
// its members in declaration (wire) order.
//
//   struct UsedBy { std::string app; std::string layer; };
//   template <> struct tesmora::json::RecordOf<UsedBy> {
//     static constexpr auto schema = tesmora::json::schema<UsedBy>(
//         {.description = "struct UsedBy"},
//         tesmora::json::required("app", &UsedBy::app),
//         tesmora::json::defaulted("layer", &UsedBy::layer));
//   };
//   ReadResult<UsedBy> used_by = read_value<UsedBy>(value);
//
// Reading a record (read_record):
//   1. An object: members in any order, keys compared byte for byte.
//      Unknown keys are refused (naming the key and listing the declared
//      keys) or skipped, as the record's rules say. Present members are read
//      in declaration order with their member type's codec; then the first
//      missing required member, in declaration order, fails the read. A
//      missing defaulted member keeps the value of a value-initialised record
//      (so defaults are the struct's member initialisers).
//   2. An array (when the rules allow it): the members by position, from
//      `min_array_length` (by default: through the last required member) to
//      every member; members after the end keep their defaults.
//   3. Any other value fails with "invalid type".
// take_record / take_value read the same way from a value the caller drops
// afterwards: strings, kept values and lists are moved out of it instead of
// copied (same answer, same reasons; the value is left valid but
// unspecified).
// Null is refused for every member type except std::optional<T> (null means
// absent) and nlohmann::json / AnyValue (any value, null included). Duplicate keys
// cannot reach a record: the strict reader refuses them in text, and a parsed
// value holds each key once.
//
// Member types and their JSON forms (ValueCodec): std::string (string),
// bool, std::uint8_t / std::uint32_t / std::uint64_t (integer without sign,
// fraction or exponent, within range), std::int64_t (integer without fraction
// or exponent), nlohmann::json and AnyValue (any value, kept whole), std::optional<T>
// (null or T), OrAbsent<T> (any value; absent unless it reads as a T,
// json/or_absent.hpp), std::vector<T> (array of T), std::array<T, N> (exactly N
// elements), and any record with a RecordOf.
// Specialise ValueCodec for further kinds.
//
// Writing: "{", every member in declaration order as "key":value, "}", no
// white space; an absent optional as null; strings escaped as
// append_json_string does. Keys are written as declared, so they must be
// plain ASCII needing no escape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The whole nlohmann::json: read_document holds a parsed value.
#include <nlohmann/json.hpp>

#include "json/any_value.hpp"
#include "json/compact_writer.hpp"
#include "json/or_absent.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::json {

// What the reader does with a key the record does not declare.
enum class UnknownMembers { refuse, skip };

enum class Presence { required, defaulted };

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Presence presence;
};

// A member whose key must be present.
template <class Record, class Member>
constexpr Field<Record, Member> required(std::string_view key, Member Record::*member) {
  return {key, member, Presence::required};
}

// A member that keeps its default when its key is missing (or its array
// element is left off the end).
template <class Record, class Member>
constexpr Field<Record, Member> defaulted(std::string_view key, Member Record::*member) {
  return {key, member, Presence::defaulted};
}

struct RecordRules {
  static constexpr std::size_t kThroughLastRequired = static_cast<std::size_t>(-1);

  // Names the record in "invalid type" and "invalid length" reasons,
  // e.g. "struct Manifest" (then "struct Manifest with 12 elements").
  std::string_view description;
  UnknownMembers unknown_members = UnknownMembers::refuse;
  bool array_form = true;
  std::size_t min_array_length = kThroughLastRequired;
};

template <class Record, class... Members>
struct Schema {
  static constexpr std::size_t kSize = sizeof...(Members);

  RecordRules rules;
  std::tuple<Field<Record, Members>...> fields;

  constexpr std::array<std::string_view, kSize> keys() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, kSize>{f.key...}; },
                      fields);
  }
  constexpr std::size_t min_array_length() const {
    if (rules.min_array_length != RecordRules::kThroughLastRequired) return rules.min_array_length;
    std::size_t min = 0;
    std::size_t position = 0;
    std::apply([&](const auto&... f) {
      ((++position, min = f.presence == Presence::required ? position : min), ...);
    }, fields);
    return min;
  }
};

template <class Record, class... Members>
constexpr Schema<Record, Members...> schema(RecordRules rules, Field<Record, Members>... fields) {
  return {rules, {fields...}};
}

// Specialise with `static constexpr auto schema = json::schema<T>(...)` to make
// T readable and writable as a member, list element or top value.
template <class T>
struct RecordOf;

// Reads and writes one kind of member value.
template <class T>
struct ValueCodec;

// Helpers the templates use, so the templates call no member of nlohmann::json.
namespace detail {
bool is_null(const nlohmann::json& value);
bool is_object(const nlohmann::json& value);
bool is_array(const nlohmann::json& value);
std::size_t array_size(const nlohmann::json& array);
const nlohmann::json& array_at(const nlohmann::json& array, std::size_t index);
nlohmann::json& array_at(nlohmann::json& array, std::size_t index);
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);
nlohmann::json* find_member(nlohmann::json& object, std::string_view key);
// The first key of `object` (in its own order) that `keys` does not hold.
std::optional<std::string> first_unknown_key(const nlohmann::json& object,
                                             std::span<const std::string_view> keys);
void make_null(nlohmann::json& slot);
void make_object(nlohmann::json& slot);
void make_array(nlohmann::json& slot);
nlohmann::json& add_member(nlohmann::json& object, std::string_view key);
nlohmann::json& add_element(nlohmann::json& array);

std::unexpected<ReadError> invalid_type(const nlohmann::json& found, std::string_view expected);
std::unexpected<ReadError> invalid_value(const nlohmann::json& found, std::string_view expected);
std::unexpected<ReadError> invalid_length(std::size_t found, std::string_view description,
                                          std::size_t members);
std::unexpected<ReadError> unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::unexpected<ReadError> missing_field(std::string_view key);
// "field `key`: <reason>", "element 3 (`key`): <reason>", "element 3: <reason>".
ReadError in_field(std::string_view key, ReadError inner);
ReadError in_element(std::size_t index, std::string_view key, ReadError inner);
ReadError in_element(std::size_t index, ReadError inner);
}  // namespace detail

#define TESMORA_JSON_SCALAR_CODEC(Type)                                  \
  template <>                                                            \
  struct ValueCodec<Type> {                                              \
    static ReadResult<Type> read(const nlohmann::json& value);           \
    static void write(std::string& out, const Type& value);              \
    static void to_value(const Type& value, nlohmann::json& slot);       \
  }
TESMORA_JSON_SCALAR_CODEC(bool);
TESMORA_JSON_SCALAR_CODEC(std::uint8_t);
TESMORA_JSON_SCALAR_CODEC(std::uint32_t);
TESMORA_JSON_SCALAR_CODEC(std::uint64_t);
TESMORA_JSON_SCALAR_CODEC(std::int64_t);
#undef TESMORA_JSON_SCALAR_CODEC

// Kinds whose value owns memory: `take` reads as `read` does, moving the
// string or value out of `value`.
#define TESMORA_JSON_MOVABLE_CODEC(Type)                                 \
  template <>                                                            \
  struct ValueCodec<Type> {                                              \
    static ReadResult<Type> read(const nlohmann::json& value);           \
    static ReadResult<Type> take(nlohmann::json& value);                 \
    static void write(std::string& out, const Type& value);              \
    static void to_value(const Type& value, nlohmann::json& slot);       \
  }
TESMORA_JSON_MOVABLE_CODEC(std::string);
TESMORA_JSON_MOVABLE_CODEC(nlohmann::json);
TESMORA_JSON_MOVABLE_CODEC(AnyValue);
#undef TESMORA_JSON_MOVABLE_CODEC

// Reads `value` as a T, moving what it keeps out of `value` where T's codec
// can (a `take` beside its `read`), else copying as read does.
template <class T>
ReadResult<T> take_or_read(nlohmann::json& value) {
  if constexpr (requires { ValueCodec<T>::take(value); }) {
    return ValueCodec<T>::take(value);
  } else {
    return ValueCodec<T>::read(std::as_const(value));
  }
}

namespace detail {
// A const value is read, a mutable one taken.
template <class T>
ReadResult<T> read_or_take(const nlohmann::json& value) {
  return ValueCodec<T>::read(value);
}
template <class T>
ReadResult<T> read_or_take(nlohmann::json& value) {
  return take_or_read<T>(value);
}
}  // namespace detail

template <class T>
struct ValueCodec<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const nlohmann::json& value) {
    if (detail::is_null(value)) return std::optional<T>();
    auto inner = ValueCodec<T>::read(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static ReadResult<std::optional<T>> take(nlohmann::json& value) {
    if (detail::is_null(value)) return std::optional<T>();
    auto inner = take_or_read<T>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static void write(std::string& out, const std::optional<T>& value) {
    if (value) {
      ValueCodec<T>::write(out, *value);
    } else {
      out += "null";
    }
  }
  static void to_value(const std::optional<T>& value, nlohmann::json& slot) {
    if (value) {
      ValueCodec<T>::to_value(*value, slot);
    } else {
      detail::make_null(slot);
    }
  }
};

// Never fails: a value that T's codec refuses (null included) reads as
// absent.
template <class T>
struct ValueCodec<OrAbsent<T>> {
  static ReadResult<OrAbsent<T>> read(const nlohmann::json& value) {
    auto inner = ValueCodec<T>::read(value);
    if (!inner) return OrAbsent<T>();
    return OrAbsent<T>(std::move(*inner));
  }
  static ReadResult<OrAbsent<T>> take(nlohmann::json& value) {
    auto inner = take_or_read<T>(value);
    if (!inner) return OrAbsent<T>();
    return OrAbsent<T>(std::move(*inner));
  }
  static void write(std::string& out, const OrAbsent<T>& value) {
    ValueCodec<std::optional<T>>::write(out, value);
  }
  static void to_value(const OrAbsent<T>& value, nlohmann::json& slot) {
    ValueCodec<std::optional<T>>::to_value(value, slot);
  }
};

template <class T>
struct ValueCodec<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const nlohmann::json& value) { return read_list(value); }
  static ReadResult<std::vector<T>> take(nlohmann::json& value) { return read_list(value); }
  // `Json` const: read; else take.
  template <class Json>
  static ReadResult<std::vector<T>> read_list(Json& value) {
    if (!detail::is_array(value)) return detail::invalid_type(value, "a sequence");
    const std::size_t size = detail::array_size(value);
    std::vector<T> list;
    list.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      auto element = detail::read_or_take<T>(detail::array_at(value, i));
      if (!element) return std::unexpected(detail::in_element(i, std::move(element.error())));
      list.push_back(std::move(*element));
    }
    return list;
  }
  static void write(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out += ',';
      ValueCodec<T>::write(out, list[i]);
    }
    out += ']';
  }
  static void to_value(const std::vector<T>& list, nlohmann::json& slot) {
    detail::make_array(slot);
    for (const T& element : list) ValueCodec<T>::to_value(element, detail::add_element(slot));
  }
};

// Exactly N elements (a nonce of 12 bytes, say).
template <class T, std::size_t N>
struct ValueCodec<std::array<T, N>> {
  static ReadResult<std::array<T, N>> read(const nlohmann::json& value) {
    if (!detail::is_array(value)) return detail::invalid_type(value, "a sequence");
    if (detail::array_size(value) != N) return detail::invalid_length(detail::array_size(value), "a sequence", N);
    std::array<T, N> elements{};
    for (std::size_t i = 0; i < N; ++i) {
      auto element = ValueCodec<T>::read(detail::array_at(value, i));
      if (!element) return std::unexpected(detail::in_element(i, std::move(element.error())));
      elements[i] = std::move(*element);
    }
    return elements;
  }
  static void write(std::string& out, const std::array<T, N>& elements) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out += ',';
      ValueCodec<T>::write(out, elements[i]);
    }
    out += ']';
  }
  static void to_value(const std::array<T, N>& elements, nlohmann::json& slot) {
    detail::make_array(slot);
    for (const T& element : elements) ValueCodec<T>::to_value(element, detail::add_element(slot));
  }
};

namespace detail {
// read_record (Json const) or take_record (Json mutable).
template <class Json, class Record, class... Members>
ReadResult<Record> read_record_from(Json& value, const Schema<Record, Members...>& schema) {
  using S = Schema<Record, Members...>;
  Record record{};
  std::optional<ReadError> error;
  if (detail::is_object(value)) {
    const auto keys = schema.keys();
    if (schema.rules.unknown_members == UnknownMembers::refuse) {
      if (auto unknown = detail::first_unknown_key(value, keys)) {
        return detail::unknown_field(*unknown, keys);
      }
    }
    std::string_view missing;
    const bool ok = std::apply(
        [&](const auto&... field) {
          return ([&](const auto& f) {
            auto* member = detail::find_member(value, f.key);
            if (member == nullptr) {
              if (f.presence == Presence::required && missing.empty()) missing = f.key;
              return true;
            }
            using M = std::remove_cvref_t<decltype(record.*f.member)>;
            auto read = detail::read_or_take<M>(*member);
            if (!read) {
              error = detail::in_field(f.key, std::move(read.error()));
              return false;
            }
            record.*f.member = std::move(*read);
            return true;
          }(field) && ...);
        },
        schema.fields);
    if (!ok) return std::unexpected(std::move(*error));
    if (!missing.empty()) return detail::missing_field(missing);
    return record;
  }
  if (schema.rules.array_form && detail::is_array(value)) {
    const std::size_t size = detail::array_size(value);
    if (size < schema.min_array_length() || size > S::kSize) {
      return detail::invalid_length(size, schema.rules.description, S::kSize);
    }
    std::size_t index = 0;
    const bool ok = std::apply(
        [&](const auto&... field) {
          return ([&](const auto& f) {
            const std::size_t i = index++;
            if (i >= size) return true;
            using M = std::remove_cvref_t<decltype(record.*f.member)>;
            auto read = detail::read_or_take<M>(detail::array_at(value, i));
            if (!read) {
              error = detail::in_element(i, f.key, std::move(read.error()));
              return false;
            }
            record.*f.member = std::move(*read);
            return true;
          }(field) && ...);
        },
        schema.fields);
    if (!ok) return std::unexpected(std::move(*error));
    return record;
  }
  return detail::invalid_type(value, schema.rules.description);
}
}  // namespace detail

// The record of `value` under `schema`, or the first rule it breaks.
template <class Record, class... Members>
ReadResult<Record> read_record(const nlohmann::json& value, const Schema<Record, Members...>& schema) {
  return detail::read_record_from(value, schema);
}

// read_record of a value the caller drops afterwards: what the record keeps
// is moved out of `value`.
template <class Record, class... Members>
ReadResult<Record> take_record(nlohmann::json& value, const Schema<Record, Members...>& schema) {
  return detail::read_record_from(value, schema);
}

// Appends `record` as one compact JSON object in declaration order.
template <class Record, class... Members>
void write_record(std::string& out, const Record& record, const Schema<Record, Members...>& schema) {
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        (
            [&](const auto& f) {
              using M = std::remove_cvref_t<decltype(record.*f.member)>;
              if (!first) out += ',';
              first = false;
              out += '"';
              out += f.key;
              out += "\":";
              ValueCodec<M>::write(out, record.*f.member);
            }(field),
            ...);
      },
      schema.fields);
  out += '}';
}

// Makes `slot` the object value of `record` (members in the value's own
// ascending key order once written).
template <class Record, class... Members>
void record_to_value(const Record& record, const Schema<Record, Members...>& schema, nlohmann::json& slot) {
  detail::make_object(slot);
  std::apply(
      [&](const auto&... field) {
        (
            [&](const auto& f) {
              using M = std::remove_cvref_t<decltype(record.*f.member)>;
              ValueCodec<M>::to_value(record.*f.member, detail::add_member(slot, f.key));
            }(field),
            ...);
      },
      schema.fields);
}

template <class T>
  requires requires { RecordOf<T>::schema; }
struct ValueCodec<T> {
  static ReadResult<T> read(const nlohmann::json& value) { return read_record(value, RecordOf<T>::schema); }
  static ReadResult<T> take(nlohmann::json& value) { return take_record(value, RecordOf<T>::schema); }
  static void write(std::string& out, const T& value) { write_record(out, value, RecordOf<T>::schema); }
  static void to_value(const T& value, nlohmann::json& slot) {
    record_to_value(value, RecordOf<T>::schema, slot);
  }
};

// A whole value of kind T (a record, a list, a scalar).
template <class T>
ReadResult<T> read_value(const nlohmann::json& value) {
  return ValueCodec<T>::read(value);
}

// read_value of a value the caller drops afterwards (see take_record).
template <class T>
ReadResult<T> take_value(nlohmann::json& value) {
  return take_or_read<T>(value);
}

// `text` read with parse_strict (nesting capped at `max_depth`), then as a
// whole value of kind T.
template <class T>
ReadResult<T> read_document(std::string_view text, std::size_t max_depth) {
  auto value = parse_strict(text, max_depth);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_value<T>(*value);
}

// The member `key` of `object` as a T; missing, or `object` not an object,
// fails.
template <class T>
ReadResult<T> read_member(const nlohmann::json& object, std::string_view key) {
  if (!detail::is_object(object)) return detail::invalid_type(object, "a map");
  const nlohmann::json* member = detail::find_member(object, key);
  if (member == nullptr) return detail::missing_field(key);
  auto read = ValueCodec<T>::read(*member);
  if (!read) return std::unexpected(detail::in_field(key, std::move(read.error())));
  return read;
}

// As read_member, with `fallback` when the key is missing.
template <class T>
ReadResult<T> read_member_or(const nlohmann::json& object, std::string_view key, T fallback) {
  if (!detail::is_object(object)) return detail::invalid_type(object, "a map");
  if (detail::find_member(object, key) == nullptr) return fallback;
  return read_member<T>(object, key);
}

// Appends any codec-known value as compact JSON text.
template <class T>
void write_value(std::string& out, const T& value) {
  ValueCodec<T>::write(out, value);
}

// write_value into a new text: the counterpart of read_document.
template <class T>
std::string write_document(const T& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace tesmora::json
