/*
 * Adds the three synchronisation commands to the command table. sync_test works from its arguments
 * and the blocking pool without the shared sync state, sync_status reads that state, and sync_now
 * gathers the states, event sink and blocking pool into a SyncApp for one cycle.
 */
#include "sync/sync_rows.hpp"

#include "common/secret.hpp"
#include "sync/sync_client.hpp"
#include "sync/sync_cycle.hpp"
#include "sync/sync_state.hpp"

namespace hz {

void append_sync_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "sync_test", RunMode::task, {},
      [](CommandEnv env, std::string url, std::string username, std::string password) -> asio::awaitable<Answer> {
        // Moved into a SecretString before the first suspension.
        SecretString pw(std::move(password));
        auto r = co_await sync_test(env.runtime.blocking_pool(), std::move(url), std::move(username), std::move(pw));
        co_return to_answer(r);
      },
      text("url"), text("username"), text("password")));
  t.push_back(main_row("sync_status", {StateId::sync}, [](CommandEnv env) -> Answer {
    // The temporary lock lives until the full expression ends, so the snapshot is built entirely
    // under it.
    return sync_status_snapshot(*env.states.sync->lock());
  }));
  t.push_back(task_row("sync_now", RunMode::task, {StateId::app, StateId::sync},
                       [](CommandEnv env) -> asio::awaitable<Answer> {
                         SyncApp app;
                         app.sync = env.states.sync;
                         app.app = env.states.app;
                         app.events = &env.app.events();
                         app.blocking = &env.runtime.blocking_pool();
                         auto r = co_await sync_now(std::move(app));
                         co_return to_answer(r);
                       }));
}

}  // namespace hz
