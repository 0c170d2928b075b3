/*
 * Compares two JSON values by walking them together, telling integers from floats but not signed
 * from unsigned storage. Integer pairs are settled first, containers recurse, and the other kinds
 * go to nlohmann's own comparison.
 */
#include "json/value_equal.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::json {

namespace {

bool is_integer(const nlohmann::json& value) { return value.is_number_integer(); }  // signed or unsigned

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  // Signs are settled before the cast below, which would turn -1 into 18446744073709551615 and
  // match that unsigned value.
  const bool a_negative = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  const bool b_negative = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (a_negative != b_negative) return false;
  if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const auto as_unsigned = [](const nlohmann::json& v) {
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
  };
  return as_unsigned(a) == as_unsigned(b);
}

}  // namespace

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
  // Must precede the type check, which would refuse a signed 1 against an unsigned 1; 1 against
  // 1.0 is false here.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      // With equal sizes and unique keys, looking up a's keys in b is enough.
      if (a.size() != b.size()) return false;
      const auto& members = b.get_ref<const nlohmann::json::object_t&>();
      for (const auto& [key, value] : a.items()) {
        const auto found = members.find(key);
        if (found == members.end() || !json_equal(value, found->second)) return false;
      }
      return true;
    }
    default:
      // null, boolean, string, float (by value), binary.
      return a == b;
  }
}

}  // namespace tesmora::json
