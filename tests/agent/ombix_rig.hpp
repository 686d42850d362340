#pragma once
// An open vault whose sync settings point at the agent test server, over fresh sync states.
#include <string>

#include "agent_server.hpp"
#include "sync/sync_http.hpp"
#include "sync_rig.hpp"
#include "vault/open_vault.hpp"

namespace hz::test {

struct OmbixRig : SyncRig {
  AgentTestServer server;
  explicit OmbixRig(bool enabled = true, std::string password = "pw") {
    set_sync_http_test_hooks(SyncHttpTestHooks{});
    server.add_account("alice", "pw");
    open_vault(SyncConfig{enabled, server.url(), "alice", "default", SecretString(password)});
  }
  void open_vault(std::optional<SyncConfig> config) {
    UnlockedVault v;
    v.payload = new_vault_payload("Coffre", "2026-01-01T00:00:00+00:00");
    v.payload.settings.sync = std::move(config);
    **app->lock() = std::move(v);
  }
  VaultPayload& payload() { return (**app->lock())->payload; }  // tests only: no one else holds it
  std::size_t logins() { return server.sync().count("POST", "/auth/login"); }
  std::optional<std::string> token() {
    auto s = sync->lock();
    if (!s->token) return std::nullopt;
    return std::string(s->token->view());
  }
};

}  // namespace hz::test
