#pragma once
// Shared pieces of the synchronisation tests: a runtime, a coroutine run to its end, and a SyncApp
// over fresh states with recorded events.
#include <future>
#include <memory>

#include <asio.hpp>

#include "common/runtime.hpp"
#include "support/fake_app.hpp"
#include "sync/sync_context.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"

namespace hz::test {

template <class T>
T run_on(Runtime& rt, asio::awaitable<T> op) {
  return asio::co_spawn(rt.executor(), std::move(op), asio::use_future).get();
}
inline void run_on(Runtime& rt, asio::awaitable<void> op) {
  asio::co_spawn(rt.executor(), std::move(op), asio::use_future).get();
}

struct SyncRig {
  Runtime rt{2, 4};
  FakeEvents events;
  std::shared_ptr<SyncState> sync = std::make_shared<SyncState>();
  std::shared_ptr<AppState> app = std::make_shared<AppState>();
  std::function<VaultResult<SecretBytes>(const KdfHeader&, std::string_view)> derive;
  SyncApp ctx() {
    SyncApp a;
    a.sync = sync;
    a.app = app;
    a.events = &events;
    a.blocking = &rt.blocking_pool();
    a.derive_remote_key = derive;
    return a;
  }
  std::uint64_t generation() { return sync->lock()->generation; }
  std::optional<std::string> last_error() { return sync->lock()->last_error; }
  std::size_t status_events() {
    std::lock_guard lk(events.m);
    std::size_t n = 0;
    for (auto& [name, p] : events.emitted) n += p.value("kind", "") == "status";
    return n;
  }
  std::size_t applied_events() {
    std::lock_guard lk(events.m);
    std::size_t n = 0;
    for (auto& [name, p] : events.emitted) n += p.value("kind", "") == "applied";
    return n;
  }
};

}  // namespace hz::test
