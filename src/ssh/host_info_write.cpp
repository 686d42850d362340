// Writer of HostInfo: the key order and number forms are part of what the front end receives.
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ssh/host_info.hpp"

namespace hz {

namespace {

void text(std::string& out, const std::string& s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest form that reads back as the same double; JSON has no infinity or NaN.
void number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }

  std::string& key(const char* k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return out_;
  }
  template <class T>
  void optional(const char* k, const std::optional<T>& v) {
    if (!v) return;
    if constexpr (std::is_same_v<T, std::string>) {
      text(key(k), *v);
    } else if constexpr (std::is_same_v<T, double>) {
      number(key(k), *v);
    } else {
      number(key(k), static_cast<std::uint64_t>(*v));
    }
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string serialize_host_info(const HostInfo& info) {
  std::string out;
  {
    ObjectWriter w(out);
    w.optional("hostname", info.hostname);
    w.optional("osId", info.os_id);
    w.optional("osName", info.os_name);
    auto& ips = w.key("ips");
    ips += '[';
    for (std::size_t i = 0; i < info.ips.size(); ++i) {
      if (i) ips += ',';
      text(ips, info.ips[i]);
    }
    ips += ']';
    w.optional("uptimeSecs", info.uptime_secs);
    if (info.load) {
      auto& load = w.key("load");
      load += '[';
      for (std::size_t i = 0; i < 3; ++i) {
        if (i) load += ',';
        number(load, (*info.load)[i]);
      }
      load += ']';
    }
    w.optional("cpus", info.cpus);
    w.optional("cpuTotal", info.cpu_total);
    w.optional("cpuIdle", info.cpu_idle);
    w.optional("memTotal", info.mem_total);
    w.optional("memAvailable", info.mem_available);
    w.optional("diskTotal", info.disk_total);
    w.optional("diskUsed", info.disk_used);
    w.optional("cpuPercent", info.cpu_percent);
    w.optional("diskLabel", info.disk_label);
  }
  return out;
}

}  // namespace hz
