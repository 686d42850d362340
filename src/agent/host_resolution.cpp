/*
 * Turns a list of host names into a JSON object of name to address texts. resolve_hosts cleans the
 * list and starts resolve_all on a new strand, which spawns one resolve_one_host per name. The
 * tasks write into a shared ResolveRun, and the last to finish wakes the waiting coroutine by
 * cancelling a timer.
 */
#include "agent/host_resolution.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <asio/experimental/as_tuple.hpp>

#include "common/runtime.hpp"
#include "common/text.hpp"
#include "common/unicode_case.hpp"

namespace hz {

namespace {

bool is_ip_literal(const std::string& s) {
  std::error_code ec;
  (void)asio::ip::make_address(s, ec);
  return !ec;
}

// Rebuilding the address from its bytes drops the scope id, so "fe80::1%2" and "fe80::1" give the
// same text.
std::string address_text(const asio::ip::address& a) {
  if (a.is_v6()) return asio::ip::address_v6(a.to_v6().to_bytes()).to_string();  // without the zone
  return a.to_string();
}

// found[i] belongs to names[i]. It stays unset when the task threw, while an empty list means that
// the look-up gave no address.
struct ResolveRun {
  std::vector<std::string> names;
  std::vector<std::optional<std::vector<std::string>>> found;
  std::size_t running = 0;
  std::optional<asio::steady_timer> done;
};

}  // namespace

std::string normalize_host_name(std::string_view name) {
  std::string_view t = trim_unicode(name);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  std::string lower = unicode_lower(t);
  if (lower.empty() || lower.size() > 253 || is_ip_literal(lower)) return {};
  return lower;
}

std::vector<std::string> host_names_to_resolve(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  kept.reserve(names.size());
  for (const auto& n : names)
    if (auto k = normalize_host_name(n); !k.empty()) kept.push_back(std::move(k));
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // Cut after the duplicates are gone, so repeated names do not use up the limit.
  if (kept.size() > kResolveHostsMax) kept.resize(kResolveHostsMax);
  return kept;
}

asio::awaitable<std::pair<std::string, std::vector<std::string>>> resolve_one_host(
    NameResolver& resolver, std::string name, std::chrono::steady_clock::duration limit) {
  std::vector<std::string> texts;
  // Background use: these look-ups never hold back an interactive open.
  auto answer = co_await resolver.resolve(name, 0, LookupUse::background, limit);
  if (answer) {
    for (const auto& e : *answer) texts.push_back(address_text(e.address()));
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  }
  co_return std::pair{std::move(name), std::move(texts)};
}

namespace {

// Runs on one strand: the tasks share the run without a lock.
asio::awaitable<nlohmann::json> resolve_all(std::shared_ptr<ResolveRun> run, NameResolver& resolver,
                                            std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  // Never expires in practice: the timer serves only as a signal that its cancellation raises.
  run->done.emplace(ex, std::chrono::steady_clock::time_point::max());
  // Set to the full count before the first spawn, so an early finish cannot reach 0 while names
  // are still to be started.
  run->running = run->names.size();
  for (std::size_t i = 0; i < run->names.size(); ++i)
    asio::co_spawn(ex, resolve_one_host(resolver, run->names[i], limit),
                   asio::bind_executor(ex, [run, i](std::exception_ptr e,
                                                    std::pair<std::string, std::vector<std::string>> r) {
                     // A task that failed abnormally leaves its name out.
                     if (!e) run->found[i] = std::move(r.second);
                     // Failed tasks count down too; otherwise one exception would leave the wait
                     // below without an end.
                     if (--run->running == 0) run->done->cancel();
                   }));
  // With no names, or with all tasks already done, no later cancel would come, so the wait is
  // skipped. as_tuple returns the cancellation as a value instead of throwing it.
  if (run->running > 0) co_await run->done->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t i = 0; i < run->names.size(); ++i)
    if (run->found[i]) out[run->names[i]] = *run->found[i];
  run->done.reset();
  co_return out;
}

}  // namespace

asio::awaitable<nlohmann::json> resolve_hosts(Runtime& runtime, std::vector<std::string> names,
                                              std::chrono::steady_clock::duration limit) {
  auto run = std::make_shared<ResolveRun>();
  run->names = host_names_to_resolve(names);
  run->found.resize(run->names.size());
  auto strand = asio::make_strand(runtime.io());
  co_return co_await asio::co_spawn(strand, resolve_all(run, runtime.resolver(), limit), asio::use_awaitable);
}

}  // namespace hz
