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

#include "common/secret.hpp"

namespace hz {

// The copy of the vault's sync settings that one generation works with.
struct SyncSettingsCopy {
  bool enabled = false;
  std::string url;
  std::string username;
  std::string vault_id;
  SecretString password;
  bool operator==(const SyncSettingsCopy&) const = default;
};

using VaultDigest = std::array<std::uint8_t, 32>;

struct SyncFields {
  std::optional<SyncSettingsCopy> config;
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

}  // namespace hz
