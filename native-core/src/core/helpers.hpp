// Small stateless helpers shared by every subsystem: hex texts, time texts, JSON
// member reads and digests. Any thread may call them; none takes a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora {

// Each byte as exactly two lowercase hexadecimal digits, leading zeros kept.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

// True when `text` is exactly 64 hexadecimal digits (a SHA-256 digest or a
// 32-byte token written out): is_hex64_any_case takes either case,
// is_lower_hex64 only the lowercase digits hex_lower writes.
bool is_hex64_any_case(std::string_view text);
bool is_lower_hex64(std::string_view text);

// The instant as YYYY-MM-DDTHH:MM:SS.mmmZ in UTC (24 characters); the
// milliseconds are truncated, never rounded.
std::string format_rfc3339(std::chrono::system_clock::time_point instant);
// format_rfc3339 of the system clock now.
std::string now_rfc3339();

// Whole seconds since 1970-01-01T00:00:00Z, fractions dropped; an instant
// before 1970 gives 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point instant);
std::uint64_t unix_now();

// The member `name` of `value` when `value` is an object and that member is a
// string; the empty text in every other case. Never fails.
std::string_view json_str(const nlohmann::json& value, std::string_view name);

// The member `name` of `value`, whatever its JSON type, when `value` is an
// object that has it; a JSON null in every other case. Never fails. The
// answer refers into `value` (or to a shared null), so it lives as long as
// `value` does: copy it to keep it longer.
const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name);

// A pointer to the member `name` of `value` when `value` is an object that
// has it; nullptr in every other case (so an absent member and a null one
// stay apart). Never fails.
const nlohmann::json* find_json_member(const nlohmann::json& value, std::string_view name);

// True only when `value` is an object whose member `name` is the JSON
// boolean true (the text "true" or the number 1 is not). Never fails.
bool member_is_true(const nlohmann::json& value, std::string_view name);

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// The same digest as its 32 raw bytes.
std::string sha256_digest(std::string_view bytes);

}  // namespace tesmora
