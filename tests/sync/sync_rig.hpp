#pragma once
// Shared pieces of the synchronisation tests: a runtime, a coroutine run to its end, a SyncApp over
// fresh states with recorded events, vault files of one master password under their own salts, and
// our sync server in a fresh folder with the account alice / pw.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "common/runtime.hpp"
#include "support/cheap_kdf.hpp"
#include "support/fake_app.hpp"
#include "sync/sync_context.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_state.hpp"
#include "sync_server.hpp"
#include "vault/app_state.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"

namespace hz::test {

inline constexpr const char* kMaster = "correct horse";

template <class T>
T run_on(Runtime& rt, asio::awaitable<T> op) {
  return asio::co_spawn(rt.executor(), std::move(op), asio::use_future).get();
}
inline void run_on(Runtime& rt, asio::awaitable<void> op) {
  asio::co_spawn(rt.executor(), std::move(op), asio::use_future).get();
}

// Polls f until it holds or the limit passes; its last answer.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

// A connection record named after its id, with fixed time stamps.
inline Connection test_connection(const std::string& id) {
  Connection c;
  c.id = id;
  c.name = "srv " + id;
  c.host = id + ".example";
  c.port = 22;
  c.created_at = "2026-01-01T00:00:00+00:00";
  c.modified_at = "2026-01-02T00:00:00+00:00";
  return c;
}

// One device's vault file and what it was written with.
struct VaultFileCopy {
  std::filesystem::path path;
  KdfHeader kdf;
  SecretBytes key;
  VaultPayload payload;
  std::vector<std::uint8_t> file() const { return *read_vault_bytes(path); }
  std::string file_b64() const { return base64_encode(std::span<const std::uint8_t>(file())); }
};

// Writes a vault file holding one connection per id, under a fresh salt unless kdf is given.
// A header whose costs the vault refuses still gets a file: sealed under a key of cheap costs.
inline VaultFileCopy write_test_vault(const std::filesystem::path& path, const std::vector<std::string>& ids,
                                      const std::string& password = kMaster,
                                      std::optional<KdfHeader> kdf = std::nullopt,
                                      std::optional<SyncConfig> sync = std::nullopt) {
  std::filesystem::create_directories(path.parent_path());
  VaultFileCopy d;
  d.path = path;
  d.kdf = kdf ? *kdf : cheap_kdf_header();
  auto salt = base64_decode(d.kdf.salt_b64);
  auto key = derive_vault_key(password, *salt, d.kdf);
  d.key = key ? *key : *derive_vault_key(password, *salt, cheap_kdf_header());
  d.payload = new_vault_payload("Coffre", "2026-01-01T00:00:00+00:00");
  for (const auto& id : ids) d.payload.connections.push_back(test_connection(id));
  d.payload.settings.sync = std::move(sync);
  EXPECT_TRUE(write_vault_file(path, d.payload, d.kdf, d.key));
  return d;
}

// The open vault of that file, with the master password's copy unless told otherwise.
inline UnlockedVault unlocked(const VaultFileCopy& d, bool with_password = true) {
  UnlockedVault v;
  v.path = d.path;
  v.payload = d.payload;
  v.kdf = d.kdf;
  v.key = d.key;
  if (with_password) v.password = SecretString(kMaster);
  return v;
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

// A fresh folder (removed at the end) and our sync server with the account alice / pw; the HTTP
// client's test hooks back to their defaults.
struct SyncServerRig {
  std::filesystem::path dir;
  SyncTestServer server;
  explicit SyncServerRig(const std::string& name)
      : dir(std::filesystem::temp_directory_path() /
            ("hz-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    set_sync_http_test_hooks(SyncHttpTestHooks{});
    std::filesystem::create_directories(dir);
    server.add_account("alice", "pw");
  }
  ~SyncServerRig() { std::filesystem::remove_all(dir); }
  SyncConfig config() const { return SyncConfig{true, server.url(), "alice", "default", SecretString("pw")}; }
  std::size_t puts() const { return server.count("PUT", "/api/v1/vault"); }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
};

}  // namespace hz::test
