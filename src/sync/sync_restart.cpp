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

void restart_sync(SyncState& state, AppState& app_state, EventSink& events) {
  std::optional<SyncConfig> snapshot;
  std::optional<VaultDigest> digest;
  if (auto lock = app_state.lock()) {
    if (const auto& open = **lock) {
      snapshot = open->payload.settings.sync;
      digest = payload_digest(open->payload);
    }
  }
  std::function<void()> cancel;
  {
    auto s = state.lock();
    cancel = std::exchange(s->task, nullptr);
    s->generation += 1;
    s->config = std::move(snapshot);
    s->last_remote_version = 0;
    s->last_digest = digest;
    s->connected = false;
    s->last_error.reset();
    s->token.reset();
    s->remote_keys.clear();
  }
  if (cancel) cancel();
  emit_sync_status(state, events);
}

}  // namespace hz
