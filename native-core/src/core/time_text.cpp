/*
 * Turns clock instants into UTC text or whole seconds; the forms without an argument pass the
 * current time through the same conversions.
 */
#include "core/time_text.hpp"

#include <fmt/format.h>

namespace tesmora {

std::string format_rfc3339(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor (not duration_cast) so instants before 1970 still truncate downwards.
  const auto ms = floor<milliseconds>(instant);
  // Flooring keeps ms - day from being negative: 1 ms before 1970 is day -1 plus 86,399,999 ms,
  // written 1969-12-31T23:59:59.999Z.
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
  // Tested before the cast, which would turn -1 into a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace tesmora
