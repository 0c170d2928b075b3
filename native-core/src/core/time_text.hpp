// Instants as the texts and numbers the program stores and sends: RFC 3339 in
// UTC with milliseconds, and whole Unix seconds. Stateless; any thread may
// call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tesmora {

// The instant as YYYY-MM-DDTHH:MM:SS.mmmZ in UTC (24 characters); the
// milliseconds are truncated, never rounded.
std::string format_rfc3339(std::chrono::system_clock::time_point instant);
// format_rfc3339 of the system clock now.
std::string now_rfc3339();

// Whole seconds since 1970-01-01T00:00:00Z, fractions dropped; an instant
// before 1970 gives 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point instant);
std::uint64_t unix_now();

}  // namespace tesmora
