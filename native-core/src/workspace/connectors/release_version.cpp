/*
 * Reads a dotted version into three numbers that compare as a triple. The text is split at each
 * dot, every part goes through the same rules, and the count of parts is judged last.
 */
#include "workspace/connectors/release_version.hpp"

#include <array>
#include <optional>

#include "core/split.hpp"
#include "core/text.hpp"
#include "workspace/connectors/package_errors.hpp"

namespace tesmora::workspace {
namespace {

// One part, or nothing when it breaks a rule.
std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.empty() || part.size() > 6) return std::nullopt;
  if (part.size() == 1) {
    if (!is_ascii_digit(part[0])) return std::nullopt;
  } else {
    // Reached only by longer parts, so "0" is accepted and "07" is not.
    if (part[0] == '0') return std::nullopt;
    // The sign counts towards the six bytes: "+12345" fits, "+123456" does not.
    if (part[0] == '+') part.remove_prefix(1);
  }
  // At most six digits arrive here, so the value stays within 999,999 and cannot overflow.
  std::uint32_t value = 0;
  for (char c : part) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

Result<ReleaseVersion> parse_release_version(std::string_view text) {
  std::array<std::uint32_t, 3> numbers{};
  const auto parts = split_text(text, '.');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parse_part(parts[i]);
    if (!number) return fail(invalid_version_error());
    if (i < numbers.size()) numbers[i] = *number;
  }
  if (parts.size() != numbers.size()) return fail(invalid_version_error());
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

}  // namespace tesmora::workspace
