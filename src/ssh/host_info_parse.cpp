// Reader of the host-facts script's output: marked sections, then one small rule per fact.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "ssh/host_info.hpp"

namespace hz {

const std::string_view kHostFactsScript =
    "export LC_ALL=C\n"
    "echo @@hostname; hostname 2>/dev/null || uname -n\n"
    "echo @@osrelease; cat /etc/os-release 2>/dev/null\n"
    "echo @@uname; uname -srm 2>/dev/null\n"
    "echo @@special\n"
    "[ -x /usr/local/sbin/opnsense-version ] && echo opnsense\n"
    "grep -qsi pfsense /etc/platform && echo pfsense\n"
    "command -v pveversion >/dev/null 2>&1 && echo proxmox\n"
    "grep -qas \"Raspberry Pi\" /proc/device-tree/model && echo raspberrypi\n"
    "echo @@uptime; cat /proc/uptime 2>/dev/null || sysctl -n kern.boottime 2>/dev/null\n"
    "echo @@loadavg; cat /proc/loadavg 2>/dev/null || sysctl -n vm.loadavg 2>/dev/null\n"
    "echo @@cpus; nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null\n"
    "echo @@cpustat; head -n 1 /proc/stat 2>/dev/null\n"
    "echo @@meminfo; cat /proc/meminfo 2>/dev/null\n"
    "echo @@bsdmem; sysctl -n hw.physmem hw.pagesize vm.stats.vm.v_free_count vm.stats.vm.v_inactive_count "
    "2>/dev/null\n"
    "echo @@df; df -Pk / 2>/dev/null\n"
    "echo @@ip; hostname -I 2>/dev/null || ip -4 -o addr show scope global 2>/dev/null || ifconfig 2>/dev/null\n";

namespace {

using Lines = std::vector<std::string_view>;

struct Section {
  std::string_view name;
  Lines lines;  // the non-blank ones, as they are
};

std::vector<Section> cut_sections(std::string_view output) {
  std::vector<Section> sections;
  std::size_t pos = 0;
  while (pos <= output.size()) {
    const std::size_t nl = output.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? output.size() : nl;
    std::string_view line = output.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("@@")) {
      sections.push_back({trim_unicode(line.substr(2)), {}});
    } else if (!sections.empty() && !trim_unicode(line).empty()) {
      sections.back().lines.push_back(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return sections;
}

const Lines* section(const std::vector<Section>& sections, std::string_view name) {
  for (const auto& s : sections)
    if (s.name == name) return &s.lines;
  return nullptr;
}

std::optional<std::string_view> first_line(const std::vector<Section>& sections, std::string_view name) {
  const Lines* l = section(sections, name);
  if (!l || l->empty()) return std::nullopt;
  return l->front();
}

// Unsigned decimal: optional "+", digits only, no overflow.
template <class U>
std::optional<U> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  U v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal and exponent forms (optional sign, "1", "1.", ".5", "2.5e-3"); no inf, nan or hex.
// Beyond the range of a double: infinity, or zero below it.
std::optional<double> parse_float(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t body = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_start = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == exp_start) return std::nullopt;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  const std::string_view number = s.substr(body);
  double v = 0;
  const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the position of the first significant digit tells which.
    long long exponent = 0;
    const std::size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view ex = number.substr(e + 1);
      const bool neg = ex.starts_with('-');
      if (ex.starts_with('+') || ex.starts_with('-')) ex.remove_prefix(1);
      // Exponents too long to hold are surely out of range either way.
      long long mag = 0;
      for (char c : ex) mag = std::min<long long>(mag * 10 + (c - '0'), 1'000'000'000LL);
      exponent = neg ? -mag : mag;
    }
    const std::string_view mantissa = number.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) {
      v = 0;
    } else {
      const long long position = first < point ? static_cast<long long>(point - first)
                                               : -static_cast<long long>(first - point - 1);
      v = exponent + position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (ec != std::errc() || p != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim_chars(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> uptime_from(std::string_view line, std::int64_t now) {
  if (const auto at = line.find("sec = "); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + 6);
    std::size_t n = 0;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    std::int64_t boot = 0;
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + n, boot);
    if (ec != std::errc()) return std::nullopt;
    if (now < boot) return std::nullopt;
    return static_cast<std::uint64_t>(now - boot);
  }
  const auto tokens = split_unicode_whitespace(line);
  if (tokens.empty()) return std::nullopt;
  const auto secs = parse_float(tokens.front());
  if (!secs) return std::nullopt;
  if (!(*secs > 0)) return 0;
  if (*secs >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*secs);
}

std::optional<std::array<double, 3>> load_from(std::string_view line) {
  std::vector<double> values;
  for (auto token : split_unicode_whitespace(line)) {
    while (!token.empty() && (token.front() == '{' || token.front() == '}')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == '{' || token.back() == '}')) token.remove_suffix(1);
    if (auto v = parse_float(token)) values.push_back(*v);
  }
  if (values.size() < 3) return std::nullopt;
  return std::array<double, 3>{values[0], values[1], values[2]};
}

// First "Key:" line whose first token after the colon is a number; kibibytes to bytes.
std::optional<std::uint64_t> meminfo_value(const Lines& lines, std::string_view key) {
  for (auto line : lines) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    const auto tokens = split_unicode_whitespace(line.substr(key.size() + 1));
    if (tokens.empty()) continue;
    if (auto v = parse_unsigned<std::uint64_t>(tokens.front())) return saturating_mul(*v, 1024);
  }
  return std::nullopt;
}

bool is_dotted_quad(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    const std::size_t len = j - i;
    if (len == 0 || len > 3) return false;
    if (len > 1 && s[i] == '0') return false;  // leading zeros read as octal elsewhere
    int v = 0;
    for (std::size_t k = i; k < j; ++k) v = v * 10 + (s[k] - '0');
    if (v > 255) return false;
    ++parts;
    if (j == s.size()) return parts == 4;
    if (s[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
}

void add_ips_from(std::string_view line, std::vector<std::string>& ips) {
  const auto tokens = split_unicode_whitespace(line);
  std::vector<std::string_view> candidates;
  if (std::find(tokens.begin(), tokens.end(), "inet") != tokens.end()) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
      if (tokens[i] == "inet") candidates.push_back(tokens[i + 1]);
  } else {
    candidates = tokens;
  }
  for (auto c : candidates) {
    c = c.substr(0, c.find('/'));
    while (c.starts_with("addr:")) c.remove_prefix(5);
    if (!is_dotted_quad(c) || c.starts_with("127.")) continue;
    if (std::find(ips.begin(), ips.end(), c) == ips.end()) ips.emplace_back(c);
  }
}

std::optional<std::string_view> os_release_value(const Lines* lines, std::string_view key) {
  if (!lines) return std::nullopt;
  for (auto line : *lines) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim_unicode(line.substr(0, eq)) != key) continue;
    return trim_chars(trim_chars(trim_unicode(line.substr(eq + 1)), '"'), '\'');
  }
  return std::nullopt;
}

std::optional<std::string> os_id_from_id(const std::string& id) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"ubuntu", "ubuntu"},     {"pop", "ubuntu"},     {"zorin", "ubuntu"},   {"elementary", "ubuntu"},
      {"debian", "debian"},     {"rhel", "redhat"},    {"ol", "redhat"},      {"fedora", "fedora"},
      {"centos", "centos"},     {"rocky", "rocky"},    {"almalinux", "alma"}, {"alpine", "alpine"},
      {"kali", "kali"},         {"arch", "arch"},      {"garuda", "arch"},    {"manjaro", "arch"},
      {"endeavouros", "arch"},  {"sles", "opensuse"},  {"suse", "opensuse"},  {"raspbian", "raspberrypi"},
      {"linuxmint", "mint"},    {"freebsd", "freebsd"}};
  for (const auto& [from, to] : table)
    if (id == from) return std::string(to);
  if (id.starts_with("opensuse")) return std::string("opensuse");
  return std::nullopt;
}

std::optional<std::string> os_id_from(const std::vector<Section>& sections, const Lines* release,
                                      const std::optional<std::string_view>& uname) {
  if (const Lines* special = section(sections, "special")) {
    for (std::string_view name : {"opnsense", "pfsense", "proxmox", "raspberrypi"})
      for (auto line : *special)
        if (trim_unicode(line) == name) return std::string(name);
  }
  if (auto id = os_release_value(release, "ID"))
    if (auto os = os_id_from_id(ascii_lower(*id))) return os;
  const std::string like = ascii_lower(os_release_value(release, "ID_LIKE").value_or(""));
  const auto tokens = split_unicode_whitespace(like);
  static const std::pair<std::string_view, std::string_view> like_table[] = {
      {"ubuntu", "ubuntu"}, {"debian", "debian"}, {"rhel", "redhat"},
      {"fedora", "redhat"}, {"arch", "arch"},     {"suse", "opensuse"}};
  for (const auto& [key, os] : like_table)
    if (std::find(tokens.begin(), tokens.end(), key) != tokens.end()) return std::string(os);
  const std::string u = ascii_lower(uname.value_or(""));
  if (u.starts_with("linux")) return std::string("linux");
  if (u.starts_with("darwin")) return std::string("macos");
  if (u.find("bsd") != std::string::npos) return std::string("freebsd");
  return std::nullopt;
}

}  // namespace

HostInfo parse_host_info(std::string_view output, std::int64_t now) {
  const auto sections = cut_sections(output);
  HostInfo info;

  if (auto l = first_line(sections, "hostname")) info.hostname = std::string(trim_unicode(*l));
  std::optional<std::string_view> uname;
  if (auto l = first_line(sections, "uname")) uname = trim_unicode(*l);
  if (auto l = first_line(sections, "uptime")) info.uptime_secs = uptime_from(*l, now);
  if (auto l = first_line(sections, "loadavg")) info.load = load_from(*l);
  if (auto l = first_line(sections, "cpus")) {
    const auto tokens = split_unicode_whitespace(*l);
    if (!tokens.empty()) info.cpus = parse_unsigned<std::uint32_t>(tokens.front());
  }
  if (auto l = first_line(sections, "cpustat")) {
    const auto tokens = split_unicode_whitespace(*l);
    std::vector<std::uint64_t> n;
    for (std::size_t i = 1; i < tokens.size(); ++i)
      if (auto v = parse_unsigned<std::uint64_t>(tokens[i])) n.push_back(*v);
    if (n.size() >= 4) {
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < std::min<std::size_t>(n.size(), 8); ++i) total = saturating_add(total, n[i]);
      info.cpu_total = total;
      info.cpu_idle = n.size() > 4 ? saturating_add(n[3], n[4]) : n[3];
    }
  }
  if (const Lines* mem = section(sections, "meminfo")) {
    info.mem_total = meminfo_value(*mem, "MemTotal");
    info.mem_available = meminfo_value(*mem, "MemAvailable");
    if (!info.mem_available) {
      if (auto free = meminfo_value(*mem, "MemFree"))
        info.mem_available = saturating_add(*free, meminfo_value(*mem, "Cached").value_or(0));
    }
  }
  if (!info.mem_total) {
    const Lines* bsd = section(sections, "bsdmem");
    if (bsd && bsd->size() >= 4) {
      std::vector<std::uint64_t> n;
      for (auto line : *bsd)
        if (auto v = parse_unsigned<std::uint64_t>(trim_unicode(line))) n.push_back(*v);
      if (n.size() >= 4) {
        info.mem_total = n[0];
        info.mem_available = saturating_mul(saturating_add(n[2], n[3]), n[1]);
      }
    }
  }
  if (const Lines* df = section(sections, "df")) {
    for (auto line : *df) {
      if (line.starts_with("Filesystem")) continue;
      const auto tokens = split_unicode_whitespace(line);
      if (tokens.size() >= 4) {
        if (auto v = parse_unsigned<std::uint64_t>(tokens[1])) info.disk_total = saturating_mul(*v, 1024);
        if (auto v = parse_unsigned<std::uint64_t>(tokens[2])) info.disk_used = saturating_mul(*v, 1024);
      }
      break;
    }
  }
  if (const Lines* ip = section(sections, "ip"))
    for (auto line : *ip) add_ips_from(line, info.ips);

  const Lines* release = section(sections, "osrelease");
  if (auto pretty = os_release_value(release, "PRETTY_NAME"))
    info.os_name = std::string(*pretty);
  else if (uname)
    info.os_name = std::string(*uname);
  info.os_id = os_id_from(sections, release, uname);
  return info;
}

bool is_posix_shell_path_output(std::string_view output) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, (nl == std::string_view::npos ? output.size() : nl) - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) last = line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!last.starts_with('/')) return false;
  const std::string_view name = last.substr(last.rfind('/') + 1);
  for (std::string_view shell : {"sh", "ash", "zsh", "ksh", "bash", "dash", "mksh", "busybox"})
    if (name == shell) return true;
  return false;
}

}  // namespace hz
