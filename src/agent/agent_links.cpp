/*
 * Pairs the machines known to the agent server with the connections of the open vault, and turns a
 * machine's metrics into host information. Both commands fetch the machine list first and lock the
 * vault only afterwards, in a block that ends before the answer is built, so no lock is held
 * across a co_await. They share one matching function and therefore agree on which machine belongs
 * to a connection. Server JSON is read through helpers that treat a missing or wrongly typed
 * member as absent.
 */
#include "agent/agent_links.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <arpa/inet.h>

#include <cmath>
#include <utility>

#include "agent/ombix_client.hpp"
#include "common/text.hpp"
#include "common/unicode_case.hpp"
#include "vault/app_state.hpp"

namespace hz {

namespace {

// Only the return value matters; the buffer is large enough for the 16 bytes of an IPv6 address.
bool is_ip_address(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// The pointer leads into the given object and is valid only while that object lives unchanged.
const std::string* text_member(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string text_or(const Json& o, const char* key, std::string fallback) {
  const std::string* t = text_member(o, key);
  return t ? *t : std::move(fallback);
}

// A JSON number that is a non-negative integer.
std::optional<std::uint64_t> integer_member(const Json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The library stores an integer as signed or unsigned depending on how the value was made, so a
  // signed one is accepted when it is not negative. A float such as 12.0 is refused.
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<double> number_member(const Json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A miss returns a shared null value, so lookups can be chained without a test after each step.
// Otherwise the reference leads into the given object.
const Json& member(const Json& o, const char* key) {
  static const Json none;
  if (!o.is_object()) return none;
  auto it = o.find(key);
  return it == o.end() ? none : *it;
}

AgentLink link_of(const Connection& c, const Json& machine) {
  return AgentLink{c.id, text_or(machine, "id", ""), text_or(machine, "name", ""),
                   text_or(machine, "status", "offline")};
}

// An error is passed on, but a reply without a "machines" array counts as an empty list.
Result<Json> machine_list(Result<Json> reply) {
  if (!reply) return reply.error();
  const Json& m = member(*reply, "machines");
  return m.is_array() ? m : Json::array();
}

}  // namespace

// Blanks go first, since they could hide a final dot: " NAS.local. " becomes "nas.local".
std::string normalize_host(std::string_view host) {
  std::string_view t = trim_unicode(host);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  return unicode_lower(t);
}

std::string short_host(std::string_view host) {
  std::string n = normalize_host(host);
  if (is_ip_address(n)) return n;
  return n.substr(0, n.find('.'));
}

// Gives at most one link for each connection, in the order of the connections. Serial connections
// and blank hosts get none, while several connections may share one machine.
std::vector<AgentLink> match_machines_to_connections(const std::vector<Connection>& connections,
                                                     const Json& machines) {
  std::vector<AgentLink> links;
  if (!machines.is_array() || machines.empty()) return links;
  for (const auto& c : connections) {
    if (c.protocol == ConnectionProtocol::Serial) continue;
    const std::string n = normalize_host(c.host);
    if (n.empty()) continue;
    const std::string s = short_host(c.host);
    const Json* found = nullptr;
    // The stored connection id is searched in the whole list first, so it wins over a machine that
    // stands earlier and matches only by name.
    for (const auto& m : machines) {
      const std::string* rid = text_member(m, "remoteConnectionId");
      if (rid && *rid == c.id) {
        found = &m;
        break;
      }
    }
    // Runs only when no id matched. The order of the machines counts before the order of the keys.
    // The inner break leaves only the keys; the test at the top then ends the search.
    for (const auto& m : machines) {
      if (found) break;
      for (const char* key : {"sshHost", "hostname", "name"}) {
        const std::string* v = text_member(m, key);
        if (!v || trim_unicode(*v).empty()) continue;
        // The short form lets "nas" match "nas.local". Names from two domains with the same first
        // label match too, and the first machine listed is taken.
        if (normalize_host(*v) == n || short_host(*v) == s) {
          found = &m;
          break;
        }
      }
    }
    if (found) links.push_back(link_of(c, *found));
  }
  return links;
}

// Without a metrics object there is no result at all; with one, a value that cannot be read is
// just left unset.
std::optional<HostInfo> host_info_from_metrics(const Json& machine) {
  const Json& metrics = member(machine, "metrics");
  if (!metrics.is_object()) return std::nullopt;
  HostInfo info;
  if (const std::string* h = text_member(machine, "hostname")) info.hostname = *h;
  if (const std::string* os = text_member(machine, "os")) {
    const std::string_view t = trim_unicode(*os);
    if (!t.empty()) {
      info.os_name = std::string(t);
      if (unicode_lower(t).find("windows") != std::string::npos) info.os_id = "windows";
    }
  }
  info.uptime_secs = integer_member(metrics, "uptime");
  const Json& load = member(metrics, "load");
  if (load.is_array()) {
    std::vector<double> numbers;
    for (const auto& v : load)
      if (v.is_number()) numbers.push_back(v.get<double>());
    // Three zeros count as no reading: [0, 0, 0] leaves the load unset, [0, 0.1, 0] is kept.
    if (numbers.size() == 3 && (numbers[0] > 0 || numbers[1] > 0 || numbers[2] > 0))
      info.load = std::array<double, 3>{numbers[0], numbers[1], numbers[2]};
  }
  const Json& mem = member(metrics, "mem");
  info.mem_total = integer_member(mem, "total");
  // Needs both values: 8000 total and 3000 used give 5000. With more used than total the result is
  // 0, because the unsigned subtraction would wrap around.
  if (auto used = integer_member(mem, "used"); used && info.mem_total)
    info.mem_available = *used > *info.mem_total ? 0 : *info.mem_total - *used;
  const Json& disks = member(metrics, "disks");
  if (disks.is_array() && !disks.empty()) {
    // The first disk is the fallback when neither "/" nor drive C: is in the list. The mount is
    // compared in upper case, so "c:\" is found as well.
    const Json* chosen = &disks.front();
    for (const auto& d : disks) {
      std::string mount = text_or(d, "mount", "");
      for (char& ch : mount)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (mount == "/" || mount.starts_with("C:")) {
        chosen = &d;
        break;
      }
    }
    info.disk_total = integer_member(*chosen, "total");
    info.disk_used = integer_member(*chosen, "used");
    // The label drops final backslashes, so "C:\" is shown as "C:", while "/" stays as it is.
    if (const std::string* mount = text_member(*chosen, "mount")) {
      std::string label = *mount;
      while (!label.empty() && label.back() == '\\') label.pop_back();
      info.disk_label = std::move(label);
    }
  }
  info.cpu_percent = number_member(metrics, "cpu");
  return info;
}

Json agent_link_json(const AgentLink& link) {
  Json o = Json::object();
  o["connectionId"] = link.connection_id;
  o["machineId"] = link.machine_id;
  o["machineName"] = link.machine_name;
  o["status"] = link.status;
  return o;
}

// g++ 12 mishandles temporaries made inside a co_await expression: requests are named first.
asio::awaitable<Result<Json>> fetch_machines(SyncApp app) {
  std::string method = "GET", path = "/machines";
  auto reply = co_await ombix_call(std::move(app), std::move(method), std::move(path));
  co_return machine_list(std::move(reply));
}

asio::awaitable<Result<Json>> ombix_agents(SyncApp app) {
  auto machines = co_await fetch_machines(app);
  if (!machines) co_return machines.error();
  std::vector<AgentLink> links;
  {
    auto lock = app.app->lock();
    if (!lock) co_return make_error("coffre indisponible");
    // Two different failures: the lock could not be had, or it was had and no vault is open.
    const auto& open = **lock;
    if (!open) co_return make_error("Coffre verrouillé");
    links = match_machines_to_connections(open->payload.connections, *machines);
  }
  Json out = Json::array();
  for (const auto& l : links) out.push_back(agent_link_json(l));
  co_return out;
}

// Answers null when no machine belongs to the connection. Otherwise status and name are given, and
// "info" alone is null when the machine has no metrics.
asio::awaitable<Result<Json>> ombix_host_info(SyncApp app, std::string connection_id) {
  auto machines = co_await fetch_machines(app);
  if (!machines) co_return machines.error();
  std::optional<AgentLink> link;
  {
    auto lock = app.app->lock();
    if (!lock) co_return make_error("coffre indisponible");
    const auto& open = **lock;
    if (!open) co_return make_error("Coffre verrouillé");
    // All connections are matched though one is wanted, which keeps the rule the same as in
    // ombix_agents.
    for (auto& l : match_machines_to_connections(open->payload.connections, *machines))
      if (l.connection_id == connection_id) {
        link = std::move(l);
        break;
      }
  }
  if (!link) co_return Json(nullptr);
  Json info = nullptr;
  // The link holds only texts, so the machine is looked up again by its id to reach the metrics.
  for (const auto& m : *machines) {
    const std::string* id = text_member(m, "id");
    if (!id || *id != link->machine_id) continue;
    // The serialized text is parsed again so that it goes into the answer as JSON and not as a
    // string.
    if (auto h = host_info_from_metrics(m)) info = Json::parse(serialize_host_info(*h));
    break;
  }
  Json out = Json::object();
  out["status"] = link->status;
  out["machineName"] = link->machine_name;
  out["info"] = std::move(info);
  co_return out;
}

}  // namespace hz
