// Release versions "MAJOR.MINOR.PATCH" of connector releases and of this
// Tesmora, compared as triples of numbers (so 0.9.99 is below 0.16.1).
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

// This Tesmora's own release version.
inline constexpr std::string_view kHostVersion = "0.16.1";

// Reads exactly three "."-separated parts. Each part is 1 to 6 bytes; a
// one-byte part is a digit; a longer part does not start with "0", may start
// with one "+" (skipped), and is otherwise digits. Error: the invalid-version
// "connector_not_genuine".
[[nodiscard]] Result<ReleaseVersion> parse_release_version(std::string_view text);

}  // namespace tesmora::workspace
