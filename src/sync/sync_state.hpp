#pragma once
// The shared state of vault synchronisation. Every field sits behind one lock; work started under an
// older generation writes nothing.
#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/secret.hpp"
#include "vault/records.hpp"

namespace hz {

using VaultDigest = std::array<std::uint8_t, 32>;

struct SyncFields {
  std::optional<SyncConfig> config;  // the settings this generation works with
  std::optional<std::string> last_sync;
  std::optional<std::string> last_error;
  std::optional<SecretString> token;
  std::map<std::string, SecretBytes> remote_keys;
  std::uint64_t last_remote_version = 0;
  // Cancels the running event-stream listener (posts the cancellation to the listener's own executor).
  std::function<void()> task;
  std::uint64_t generation = 0;
  std::optional<VaultDigest> last_digest;
  bool connected = false;
  // last_error came from the event stream or its login: an opened stream clears only such an error.
  bool stream_error = false;
  // The last cycle or push of this period completed; until then a (re)opened stream runs a cycle.
  bool cycle_done = false;
};

class SyncState {
 public:
  // The lock is always usable: a failed holder leaves the fields as they were.
  class Lock {
   public:
    explicit Lock(SyncState& s) : s_(s), lk_(s.m_) {}
    SyncFields* operator->() { return &s_.fields_; }
    SyncFields& operator*() { return s_.fields_; }

   private:
    SyncState& s_;
    std::unique_lock<std::mutex> lk_;
  };
  Lock lock() { return Lock(*this); }

 private:
  std::mutex m_;
  SyncFields fields_;
};

// {enabled, connected, lastSync?, lastError?} of a locked state.
nlohmann::json sync_status_snapshot(const SyncFields& fields);
// Ends the current period: cancels the listener, new generation, every field emptied (secrets wiped).
void stop_sync(SyncState& state);

class AppState;
// SHA-256 of the payload's compact JSON, as the vault file holds it.
std::optional<VaultDigest> payload_digest(const VaultPayload& payload);
// Starts the period's listener for (settings, generation) and answers the handle that cancels it.
using StartSyncTask = std::function<std::function<void()>(const SyncConfig& config, std::uint64_t generation)>;
// Starts a new period from the open vault's sync settings and emits the status on "sync://event".
// With sync on, start_task launches the listener; its handle is kept only while its generation is
// current, so racing restarts leave one listener. Without start_task no listener starts.
void restart_sync(SyncState& state, AppState& app_state, EventSink& events, const StartSyncTask& start_task = {});
// {"kind":"status", ...SyncStatus} on "sync://event"; a failed emission is ignored.
void emit_sync_status(SyncState& state, EventSink& events);

}  // namespace hz
