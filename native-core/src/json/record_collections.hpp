// Further member kinds for declared records (record.hpp):
//   double                        any JSON number (integer or not) as a 64-bit
//                                 float; written in the shortest form that
//                                 reads back to the same value (2.0 keeps its
//                                 fraction), a value that is not finite as null;
//   std::map<std::string, T>      a JSON object of T, keys in ascending byte order;
//   std::set<std::string>         a JSON array of strings, a repeated string
//                                 counting once; written in ascending byte order.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "json/record.hpp"

namespace tesmora::json {

template <>
struct ValueCodec<double> {
  static ReadResult<double> read(const nlohmann::json& value);
  static void write(std::string& out, const double& value);
  static void to_value(const double& value, nlohmann::json& slot);
};

template <>
struct ValueCodec<std::set<std::string>> {
  static ReadResult<std::set<std::string>> read(const nlohmann::json& value);
  static void write(std::string& out, const std::set<std::string>& value);
  static void to_value(const std::set<std::string>& value, nlohmann::json& slot);
};

namespace detail {
// Calls `each(key, value)` for every member of the object `object` in its
// own (ascending) key order until `each` answers false; false then.
bool for_each_member(const nlohmann::json& object,
                     const std::function<bool(const std::string&, const nlohmann::json&)>& each);
}  // namespace detail

template <class T>
struct ValueCodec<std::map<std::string, T>> {
  static ReadResult<std::map<std::string, T>> read(const nlohmann::json& value) {
    if (!detail::is_object(value)) return detail::invalid_type(value, "a map");
    std::map<std::string, T> map;
    std::optional<ReadError> error;
    detail::for_each_member(value, [&](const std::string& key, const nlohmann::json& member) {
      auto read = ValueCodec<T>::read(member);
      if (!read) {
        error = detail::in_field(key, std::move(read.error()));
        return false;
      }
      map.emplace(key, std::move(*read));
      return true;
    });
    if (error) return std::unexpected(std::move(*error));
    return map;
  }
  static void write(std::string& out, const std::map<std::string, T>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : map) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      ValueCodec<T>::write(out, member);
    }
    out += '}';
  }
  static void to_value(const std::map<std::string, T>& map, nlohmann::json& slot) {
    detail::make_object(slot);
    for (const auto& [key, member] : map) ValueCodec<T>::to_value(member, detail::add_member(slot, key));
  }
};

}  // namespace tesmora::json
