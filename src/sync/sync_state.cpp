/*
 * Renders the status for the front end and ends a sync period. Both work on the fields behind the
 * one lock: the snapshot expects its caller to hold it, while stop_sync takes it itself.
 */
#include "sync/sync_state.hpp"

#include <utility>

namespace hz {

nlohmann::json sync_status_snapshot(const SyncFields& f) {
  nlohmann::json j = nlohmann::json::object();
  j["enabled"] = f.config.has_value() && f.config->enabled;
  j["connected"] = f.connected;
  if (f.last_sync) j["lastSync"] = *f.last_sync;
  if (f.last_error) j["lastError"] = *f.last_error;
  return j;
}

void stop_sync(SyncState& state) {
  std::function<void()> task;
  {
    auto s = state.lock();
    task = std::exchange(s->task, nullptr);
    s->generation += 1;
    s->config.reset();
    s->last_remote_version = 0;
    s->last_digest.reset();
    s->connected = false;
    s->last_error.reset();
    s->stream_error = false;
    s->cycle_done = false;
    s->last_sync.reset();
    s->remote_keys.clear();  // SecretBytes wipe themselves
    s->token.reset();
  }
  // Called after the lock is released, so the cancel handler may take it.
  if (task) task();
}

}  // namespace hz
