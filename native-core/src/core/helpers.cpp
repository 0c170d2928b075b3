/*
 * Gathers small conversions: bytes to lower-case hex and SHA-256 digests, instants to UTC text or
 * whole seconds, and tolerant reads of JSON objects. The JSON readers answer a missing member or a
 * value that is not an object with an empty, null or false result instead of throwing. Three of
 * them return a view, reference or pointer into the caller's JSON, which must outlive it and stay
 * unmodified while it is used.
 */
#include "core/helpers.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "core/text.hpp"

namespace tesmora {

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

namespace {

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_hex64_any_case(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_ascii_hex_digit);
}

bool is_lower_hex64(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_lower_hex_digit);
}

std::string format_rfc3339(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor (not duration_cast) so instants before 1970 still truncate downwards.
  const auto ms = floor<milliseconds>(instant);
  // Floors again so that the time of day is never negative: 1 ms before the epoch falls on
  // 1969-12-31 and prints as 23:59:59.999.
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

std::uint64_t unix_seconds(std::chrono::system_clock::time_point instant) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  // Instants before 1970 become 0, since the cast would otherwise wrap them to a huge unsigned
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

// An absent member, one that is not a string and an empty string all give the same empty view; use
// find_json_member where the difference matters.
std::string_view json_str(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return {};
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name) {
  // Static because the function returns a reference: a local null would be gone by the time the
  // caller read it.
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

const nlohmann::json* find_json_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  // Unlike member_or_null, this tells an absent member (nullptr) from one present with the value
  // null.
  return it == value.end() ? nullptr : &*it;
}

bool member_is_true(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* found = find_json_member(value, name);
  // The type test comes first because get<bool>() throws on anything but a boolean; 1 and "true"
  // therefore count as false.
  return found != nullptr && found->is_boolean() && found->get<bool>();
}

// The result is 32 raw bytes that may include zeros, so it must be handled by size, not as a C
// string.
std::string sha256_digest(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256_digest(bytes)); }

}  // namespace tesmora
