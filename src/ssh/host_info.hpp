#pragma once
// The host summary the front end shows beside a terminal, read from the output of the host-facts
// script (parse_host_info) and written as JSON (serialize_host_info). The agent integration fills
// the same record from its metrics and writes it through the same writer.
// Pure code: no I/O, no clock (the caller passes now).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hz {

// Every field may be absent except ips (possibly empty).
struct HostInfo {
  std::optional<std::string> hostname;
  std::optional<std::string> os_id;    // "debian", "freebsd", "proxmox"...
  std::optional<std::string> os_name;  // for display
  std::vector<std::string> ips;        // IPv4, loopback excluded, no duplicates, in order of appearance
  std::optional<std::uint64_t> uptime_secs;
  std::optional<std::array<double, 3>> load;  // 1, 5, 15 minutes
  std::optional<std::uint32_t> cpus;
  std::optional<std::uint64_t> cpu_total;  // clock ticks since boot
  std::optional<std::uint64_t> cpu_idle;   // idle + iowait part of cpu_total
  std::optional<std::uint64_t> mem_total;  // bytes
  std::optional<std::uint64_t> mem_available;
  std::optional<std::uint64_t> disk_total;  // bytes, root file system
  std::optional<std::uint64_t> disk_used;
  std::optional<double> cpu_percent;        // agent metrics only
  std::optional<std::string> disk_label;    // agent metrics only
};

// The script run on the server; it prints twelve "@@name" marker lines, each followed by what one
// probe printed. It holds no single quote.
extern const std::string_view kHostFactsScript;

// Never fails: what cannot be read is left absent. now: UNIX seconds (for BSD boot times).
HostInfo parse_host_info(std::string_view output, std::int64_t now);

// Compact JSON, keys in the record's order, absent fields left out, ips always written,
// non-finite numbers as null, other numbers in their shortest exact form.
std::string serialize_host_info(const HostInfo& info);

// The shell test on the output of `echo "$SHELL"`: its last non-empty line is an absolute path
// whose last part is a POSIX shell (sh, ash, zsh, ksh, bash, dash, mksh, busybox).
bool is_posix_shell_path_output(std::string_view output);

}  // namespace hz
