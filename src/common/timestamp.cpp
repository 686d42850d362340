/*
 * Reads and writes RFC 3339 times as nanoseconds since 1970 in UTC. Parsing checks fixed positions
 * down to the seconds, then an optional fraction and a mandatory zone, and a leftover byte makes
 * it fail. Both formatters take the date and time from format_base and differ in how they print
 * the nanoseconds it hands back. The clock object puts now() behind the injectable interface.
 */
#include "common/timestamp.hpp"

#include <cstdio>

namespace hz {
namespace {

// Reads exactly n decimal digits, with no sign or space allowed; out changes only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<SysTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  // The length test comes before the fixed indexes, which keeps them in range up to the seconds.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ymd.ok() knows month lengths and leap years, so 2023-02-29 is refused. Second 60 passes as a
  // leap second.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t p = 19;
  std::int64_t frac_ns = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    const std::size_t start = p;
    // The first digit is worth 100 ms: ".25" adds 200000000 and 50000000. After nine digits scale
    // is 0, so further digits are accepted but dropped without rounding.
    std::int64_t scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      frac_ns += (s[p] - '0') * scale;
      scale /= 10;
      ++p;
    }
    if (p == start) return std::nullopt;
  }
  // A time without a zone is refused, not taken as UTC.
  if (p >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    int oh, om;
    if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // Subtracting the offset gives UTC: 12:00+02:00 is 10:00. Second 60 is stored as 59, the same
  // instant as the second before it.
  const auto secs = sys_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{std::min(se, 59)} -
                    minutes{offset_min};
  // Nanoseconds in 64 bits reach from 1677 to 2262; a time outside that counts as unreadable.
  constexpr std::int64_t kMaxSeconds = 9'223'372'035;
  // Tested in seconds, before the conversion to nanoseconds could overflow. The limit sits a full
  // second inside the 64-bit range, leaving room for the fraction.
  const auto whole = duration_cast<seconds>(secs).count();
  if (whole > kMaxSeconds || whole < -kMaxSeconds) return std::nullopt;
  return SysTime{duration_cast<nanoseconds>(secs) + nanoseconds{frac_ns}};
}

static std::string format_base(SysTime t, std::int64_t& ns_out) {
  using namespace std::chrono;
  // floor, not truncation, keeps the rest non-negative before 1970: one nanosecond before the
  // epoch gives 1969-12-31, 23:59:59 and 999999999 ns.
  const auto dp = floor<days>(t);
  const year_month_day ymd{dp};
  auto rest = t - dp;
  const auto h = duration_cast<hours>(rest);
  rest -= h;
  const auto m = duration_cast<minutes>(rest);
  rest -= m;
  const auto s = duration_cast<seconds>(rest);
  rest -= s;
  ns_out = duration_cast<nanoseconds>(rest).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                static_cast<int>(m.count()), static_cast<int>(s.count()));
  return buf;
}

std::string format_rfc3339(SysTime t) {
  std::int64_t ns;
  std::string out = format_base(t, ns);
  char buf[40];
  if (ns == 0) {
  } else if (ns % 1000000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1000000));
    out += buf;
  } else if (ns % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(ns / 1000));
    out += buf;
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    out += buf;
  }
  out += "+00:00";
  return out;
}

std::string format_rfc3339_millis_z(SysTime t) {
  std::int64_t ns;
  std::string out = format_base(t, ns);
  char buf[40];
  // Division truncates, so 999999 ns prints as .000 and finer digits are lost.
  std::snprintf(buf, sizeof buf, ".%03lldZ", static_cast<long long>(ns / 1000000));
  return out + buf;
}

SysTime now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

namespace {
struct RealClock final : Clock {
  SysTime now() const override { return hz::now(); }
};
}  // namespace

const Clock& system_clock() {
  static const RealClock c;
  return c;
}

}  // namespace hz
