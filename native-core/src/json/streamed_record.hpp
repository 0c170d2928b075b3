// Declared records read straight from a streamed element (see
// StreamedElement in json/strict_reader.hpp), without building the element
// as a value first: the shortcut of a list of many records.
//
// Only the plain case is read here: an object of declared keys, each once,
// every value of its member's kind, every required member present. Anything
// else (an unknown key, the array form, a wrong kind, a number out of range,
// a rule of the strict reader broken inside a kept value, a member kind this
// reader does not know) answers nothing, so the caller builds the element
// and reads it with read_record, which gives the answer and the reason. On
// the plain case the record is the one read_record gives.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/any_value.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::json {

// Reads `element` into `out` as the member kind T; false where the plain
// case does not hold.
template <class T>
bool read_streamed(const StreamedElement& element, T& out);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
bool read_streamed_unsigned(const StreamedElement& element, T& out) {
  if (element.kind() != StreamedElement::Kind::unsigned_integer) return false;
  const std::uint64_t number = element.unsigned_integer();
  if (number > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(number);
  return true;
}

}  // namespace detail

// The record of `element` under `schema` in the plain case, else nothing.
template <class Record, class... Members>
std::optional<Record> read_streamed_record(const StreamedElement& element, const Schema<Record, Members...>& schema) {
  using S = Schema<Record, Members...>;
  if (element.kind() != StreamedElement::Kind::object) return std::nullopt;
  const auto keys = schema.keys();
  std::optional<Record> record(std::in_place);
  std::bitset<S::kSize> seen;
  // Reads the member at `index` (known at run time) into its field.
  const auto read_field = [&](std::size_t index, const StreamedElement& value) {
    std::size_t at = 0;
    return std::apply(
        [&](const auto&... field) {
          return ((at++ == index ? read_streamed(value, (*record).*field.member) : false) || ...);
        },
        schema.fields);
  };
  // Keys mostly come in declaration order: the one after the last is tried
  // first.
  std::size_t next = 0;
  const auto read_member = [&](std::string_view key, const StreamedElement& value) {
    std::size_t index = next < S::kSize && keys[next] == key ? next : 0;
    while (index < S::kSize && keys[index] != key) ++index;
    if (index == S::kSize || seen[index]) return false;  // unknown or repeated
    seen[index] = true;
    next = index + 1;
    return read_field(index, value);
  };
  if (!element.each_member(std::ref(read_member))) return std::nullopt;
  std::size_t index = 0;
  bool complete = true;
  std::apply([&](const auto&... field) {
    ((complete = complete && (field.presence != Presence::required || seen[index]), ++index), ...);
  }, schema.fields);
  if (!complete) return std::nullopt;
  return record;
}

template <class T>
bool read_streamed(const StreamedElement& element, T& out) {
  using Kind = StreamedElement::Kind;
  if constexpr (std::is_same_v<T, std::string>) {
    if (element.kind() != Kind::string) return false;
    out = element.string();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (element.kind() != Kind::boolean) return false;
    out = element.boolean();
    return true;
  } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::uint64_t>) {
    return detail::read_streamed_unsigned(element, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return element.build(out);
  } else if constexpr (std::is_same_v<T, AnyValue>) {
    // Kept as its text: no tree is built until the value is asked for. The
    // text is written into a buffer kept by the thread, so the value gets
    // one block of the right size.
    thread_local std::string scratch;
    scratch.clear();
    std::size_t depth = 0;
    if (element.write_compact(scratch, depth)) {
      out = AnyValue::from_compact_text(std::string(scratch), depth);
      return true;
    }
    nlohmann::json value;
    if (!element.build(value)) return false;
    out = AnyValue(std::move(value));
    return true;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (element.kind() == Kind::null) {
      out.reset();
      return true;
    }
    return read_streamed(element, out.emplace());
  } else if constexpr (detail::IsVector<T>::value) {
    out.clear();
    return element.each_element([&out](const StreamedElement& item) { return read_streamed(item, out.emplace_back()); });
  } else if constexpr (requires { RecordOf<T>::schema; }) {
    auto record = read_streamed_record(element, RecordOf<T>::schema);
    if (!record) return false;
    out = std::move(*record);
    return true;
  } else {
    return false;  // a kind only read_record reads
  }
}

}  // namespace tesmora::json
