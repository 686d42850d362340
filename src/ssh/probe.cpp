/*
 * Checks which hosts accept a TCP connection and answers with a JSON object of booleans keyed by
 * id. probe_hosts cuts the list to its limit and starts probe_all on a strand of its own. There a
 * fixed group of workers draws targets from one shared ProbeRun, and the last worker to end
 * cancels a timer that probe_all is waiting on. The shared state has no lock, so it must be
 * touched on that strand only.
 */
#include "ssh/probe.hpp"

#include <memory>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <unordered_map>

#include "commands/record_fields.hpp"
#include "common/json_values.hpp"
#include "common/text.hpp"
#include "common/name_resolver.hpp"
#include "common/tcp_connect.hpp"

namespace hz {

// One malformed target fails the whole list, with the error of the first bad field. The
// reservation is capped so that an oversized array does not claim memory for entries that
// probe_hosts drops later.
Result<std::vector<ProbeTarget>> read_probe_targets(const nlohmann::json& targets) {
  if (!targets.is_array()) return make_error(invalid_type_text(describe_json_value(targets), "a sequence"));
  std::vector<ProbeTarget> out;
  out.reserve(std::min(targets.size(), kProbeMaxTargets));
  for (const auto& t : targets) {
    auto f = cmd::Fields::of(t, "struct ProbeTarget");
    if (!f) return f.error();
    auto id = f->text("id");
    if (!id) return id.error();
    auto host = f->text("host");
    if (!host) return host.error();
    auto port = f->u16("port");
    if (!port) return port.error();
    out.push_back({std::move(*id), std::move(*host), *port});
  }
  return out;
}

asio::awaitable<bool> probe_target(NameResolver& resolver, const ProbeTarget& target,
                                   std::chrono::steady_clock::duration limit) {
  const std::string host(trim_unicode(target.host));
  if (host.empty() || target.port == 0) co_return false;
  auto attempt = [&]() -> asio::awaitable<bool> {
    // The helper's own bound is only a backstop; the probe's deadline covers both steps.
    auto addrs = co_await resolver.resolve(host, target.port, LookupUse::background, limit + std::chrono::seconds(1));
    if (!addrs || addrs->empty()) co_return false;
    auto tcp = co_await tcp_connect_with_timeout(std::move(*addrs), limit + std::chrono::seconds(1));
    if (!tcp.socket) co_return false;
    std::error_code ec;
    tcp.socket->close(ec);
    co_return true;
  };
  // An empty r means the deadline struck first, which counts as unreachable just like a failed
  // look-up or connection.
  auto r = co_await with_deadline(attempt(), limit);
  co_return r && *r;
}

namespace {

struct ProbeRun {
  std::vector<ProbeTarget> targets;
  std::size_t next = 0;
  std::unordered_map<std::string, bool> results;
  std::size_t running = 0;
  std::optional<asio::steady_timer> done;
};

asio::awaitable<void> probe_worker(std::shared_ptr<ProbeRun> run, NameResolver& resolver) {
  while (run->next < run->targets.size()) {
    // The index moves on before the first suspension, so two workers cannot take the same target.
    // The reference stays valid because targets is not resized once the workers run.
    const ProbeTarget& t = run->targets[run->next++];
    bool reachable = false;
    try {
      reachable = co_await probe_target(resolver, t);
    } catch (...) {
      continue;  // a probe that failed abnormally leaves no result
    }
    run->results[t.id] = reachable;
  }
}

// Runs on one strand: the workers share the run without a lock.
asio::awaitable<nlohmann::json> probe_all(std::shared_ptr<ProbeRun> run, NameResolver& resolver) {
  auto ex = co_await asio::this_coro::executor;
  run->done.emplace(ex, std::chrono::steady_clock::time_point::max());
  // A fixed set of workers takes the targets in list order: at most kProbeParallel probes run,
  // and a probe's deadline starts only when a worker takes it.
  run->running = std::min(kProbeParallel, run->targets.size());
  // With 2000 targets that all time out, 32 workers need 63 rounds of 2.5 s, about 158 s in total.
  for (std::size_t i = 0; i < run->running; ++i)
    asio::co_spawn(ex, probe_worker(run, resolver), asio::bind_executor(ex, [run](std::exception_ptr) {
                     if (--run->running == 0) run->done->cancel();
                   }));
  // The timer never expires by itself; the last worker's cancel ends the wait. With an empty list
  // no worker would cancel it, hence the test.
  if (run->running > 0) co_await run->done->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  nlohmann::json out = nlohmann::json::object();
  for (auto& [id, ok] : run->results) out[id] = ok;
  run->done.reset();
  co_return out;
}

}  // namespace

asio::awaitable<nlohmann::json> probe_hosts(Runtime& runtime, std::vector<ProbeTarget> targets) {
  if (targets.size() > kProbeMaxTargets) targets.resize(kProbeMaxTargets);
  auto run = std::make_shared<ProbeRun>();
  run->targets = std::move(targets);
  auto strand = asio::make_strand(runtime.io());
  co_return co_await asio::co_spawn(strand, probe_all(run, runtime.resolver()), asio::use_awaitable);
}

}  // namespace hz
