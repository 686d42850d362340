#pragma once
// RFC 3339 time stamps.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hz {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Accepts "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)", 't'/'z' and a space for 'T' as RFC 3339 allows.
std::optional<SysTime> parse_rfc3339(std::string_view text);
// UTC with "+00:00" and the shortest of 0, 3, 6 or 9 fraction digits that holds the value exactly.
std::string format_rfc3339(SysTime t);
// UTC with milliseconds and "Z" (the front end's form).
std::string format_rfc3339_millis_z(SysTime t);
SysTime now();
// The time a missing modifiedAt stands for.
inline constexpr std::string_view kEpochTimestamp = "1970-01-01T00:00:00Z";

// Injected clock, so time-dependent rules test exactly.
struct Clock {
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
};
const Clock& system_clock();

}  // namespace hz
