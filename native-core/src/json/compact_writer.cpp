#include "json/compact_writer.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace tesmora::json {

namespace {

constexpr auto kReplaceInvalid = nlohmann::json::error_handler_t::replace;

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // nlohmann's serializer is the one escaper of the program; a string value
  // is its smallest input.
  out += nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false, kReplaceInvalid);
}

void append_json_value(std::string& out, const nlohmann::json& value) {
  out += value.dump(-1, ' ', /*ensure_ascii=*/false, kReplaceInvalid);
}

std::string to_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, kReplaceInvalid);
}

void append_decimal(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_decimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace tesmora::json
