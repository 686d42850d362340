// Fuzz target for the host-facts reader: any output gives a record whose JSON reads back as the
// same record (keys in the writer's order, ips always present, loopback never listed), and the
// same output always gives the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "ssh/host_info.hpp"

namespace {

// Aborting is how libFuzzer is told of a broken rule: it keeps the input that led here.
void check(bool ok) {
  if (!ok) std::abort();
}

// The key must be there exactly when the optional holds a value, so a field written for a missing
// fact fails as surely as a lost one.
template <class T>
void same_number(const nlohmann::ordered_json& j, const char* key, const std::optional<T>& v) {
  check(j.contains(key) == v.has_value());
  if (v) check(j[key].get<std::uint64_t>() == static_cast<std::uint64_t>(*v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The capture hands the reader valid UTF-8.
  const std::string output = hz::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const hz::HostInfo h = hz::parse_host_info(output, 1700000000);
  const std::string text = hz::serialize_host_info(h);
  // Both parses get the same second argument, so a difference between the two texts can come only
  // from the reader or the writer.
  check(hz::serialize_host_info(hz::parse_host_info(output, 1700000000)) == text);
  // With exceptions off, a malformed text gives a discarded value, caught by the next check. The
  // ordered type keeps keys as they stand in the text; plain json would sort them and hide a wrong
  // order.
  const auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  check(!j.is_discarded() && j.is_object());
  static const char* order[] = {"hostname",     "osId",      "osName",   "ips",        "uptimeSecs",
                                "load",         "cpus",      "cpuTotal", "cpuIdle",    "memTotal",
                                "memAvailable", "diskTotal", "diskUsed", "cpuPercent", "diskLabel"};
  // This index only moves forward. Absent keys are stepped over, but an unknown or misplaced key
  // runs it to the end: after "osId" (index 1), a "hostname" is searched from 1 on, not found, and
  // aborts.
  std::size_t at = 0;
  for (const auto& [key, value] : j.items()) {
    while (at < std::size(order) && key != order[at]) ++at;
    check(at < std::size(order));
  }
  check(j.contains("ips") && j["ips"].get<std::vector<std::string>>() == h.ips);
  for (const auto& ip : h.ips) check(!ip.starts_with("127."));
  for (const auto [key, v] : {std::pair{"hostname", &h.hostname}, std::pair{"osId", &h.os_id},
                              std::pair{"osName", &h.os_name}}) {
    check(j.contains(key) == v->has_value());
    if (*v) check(j[key].get<std::string>() == **v);
  }
  same_number(j, "uptimeSecs", h.uptime_secs);
  same_number(j, "cpus", h.cpus);
  same_number(j, "cpuTotal", h.cpu_total);
  same_number(j, "cpuIdle", h.cpu_idle);
  same_number(j, "memTotal", h.mem_total);
  same_number(j, "memAvailable", h.mem_available);
  same_number(j, "diskTotal", h.disk_total);
  same_number(j, "diskUsed", h.disk_used);
  check(j.contains("load") == h.load.has_value());
  if (h.load) {
    check(j["load"].size() == 3);
    for (std::size_t i = 0; i < 3; ++i) {
      const double v = (*h.load)[i];
      // JSON has no NaN or infinity, and nlohmann writes them as null, so null is the expected
      // reading there.
      check(std::isfinite(v) ? j["load"][i].get<double>() == v : j["load"][i].is_null());
    }
  }
  return 0;
}
