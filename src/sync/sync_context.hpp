#pragma once
// What a synchronisation operation reaches: the two shared states, the event sink, the blocking pool
// and the clock. Copied into every task; the sink and the pool outlive the tasks (the application's).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/channel.hpp"
#include "common/timestamp.hpp"
#include "common/secret.hpp"
#include "vault/kdf.hpp"
#include "vault/records.hpp"

namespace hz {

class SyncState;
class AppState;

struct SyncApp {
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<AppState> app;
  EventSink* events = nullptr;
  asio::thread_pool* blocking = nullptr;
  const Clock* clock = &system_clock();
  // Derivation of a remote copy's key; empty: derive_remote_vault_key. Runs on the blocking pool.
  std::function<VaultResult<SecretBytes>(const KdfHeader&, std::string_view password)> derive_remote_key;
};

// A copy of the open vault's settings.sync; none when locked, without settings or corrupt.
std::optional<SyncConfig> sync_config_snapshot(AppState& app);
bool sync_generation_stale(SyncState& state, std::uint64_t generation);

// The guarded writers: each writes and emits only while `generation` is current.
void report_sync_error(const SyncApp& app, std::uint64_t generation, std::string text);
void report_sync_http_error(const SyncApp& app, std::uint64_t generation, long code);
void report_sync_auth_refused(const SyncApp& app, std::uint64_t generation);
void report_login_http_error(const SyncApp& app, std::uint64_t generation, long code);
void report_login_rate_limited(const SyncApp& app, std::uint64_t generation);
void report_login_unreadable(const SyncApp& app, std::uint64_t generation);
// Drops (wipes) the token and emits a status event.
void clear_sync_token(const SyncApp& app, std::uint64_t generation);

}  // namespace hz
