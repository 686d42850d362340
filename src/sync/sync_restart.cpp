/*
 * Opens a new sync period and reports the status to the front end. restart_sync copies settings
 * and digest under the open-vault lock, releases it, then resets the shared fields under the sync
 * lock, so it never holds the two together. The old listener's cancel call, start_task and the
 * emission all run with no lock held.
 */
#include <openssl/sha.h>

#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"
#include "vault/vault_json.hpp"

namespace hz {

std::optional<VaultDigest> payload_digest(const VaultPayload& payload) {
  std::string text;
  try {
    text = write_vault_payload(payload);
  } catch (const std::exception&) {
    // Without a digest, sync_after_local_change cannot find the payload unchanged and goes on to
    // push.
    return std::nullopt;
  }
  VaultDigest d;
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

void emit_sync_status(SyncState& state, EventSink& events) {
  nlohmann::json payload = nlohmann::json::object();
  {
    auto s = state.lock();
    payload = sync_status_snapshot(*s);
  }
  payload["kind"] = "status";
  try {
    events.emit("sync://event", payload);
  } catch (const std::exception&) {
  }
}

void restart_sync(SyncState& state, AppState& app_state, EventSink& events, const StartSyncTask& start_task) {
  std::optional<SyncConfig> snapshot;
  std::optional<VaultDigest> digest;
  // With no open vault both stay empty: the fields are still reset, but no listener starts.
  if (auto lock = app_state.lock()) {
    if (const auto& open = **lock) {
      snapshot = open->payload.settings.sync;
      digest = payload_digest(open->payload);
    }
  }
  std::function<void()> cancel;
  std::uint64_t generation = 0;
  {
    auto s = state.lock();
    cancel = std::exchange(s->task, nullptr);
    s->generation += 1;
    generation = s->generation;
    // The time of the last sync belongs to one server account.
    if (s->config && snapshot && (s->config->url != snapshot->url || s->config->username != snapshot->username))
      s->last_sync.reset();
    s->config = snapshot;
    s->last_remote_version = 0;
    s->last_digest = digest;
    s->connected = false;
    s->last_error.reset();
    s->stream_error = false;
    s->cycle_done = false;
    s->token.reset();
    s->remote_keys.clear();
  }
  if (cancel) cancel();
  if (snapshot && snapshot->enabled && start_task) {
    std::function<void()> handle = start_task(*snapshot, generation);
    std::function<void()> to_cancel;
    {
      // With restarts A at generation 5 and B at 6, A returning late from start_task finds 6 and
      // cancels its own handle.
      auto s = state.lock();
      // A handle stays only for the current period; whichever of two racing restarts is older
      // has its listener cancelled here rather than left to run beside the newer one.
      if (s->generation == generation) to_cancel = std::exchange(s->task, std::move(handle));
      else to_cancel = std::move(handle);
    }
    if (to_cancel) to_cancel();
  }
  emit_sync_status(state, events);
}

}  // namespace hz
