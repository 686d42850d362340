// The agent integration in the real window against the agent test server (reached through the
// sync settings of the vault): badges on the connections that have an agent, and the agent panel of
// the settings dialog sending the inventory.
#include <gtest/gtest.h>

#include <string>

#include "agent_server.hpp"
#include "e2e/page.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

Json connection(const std::string& id, const std::string& name, const std::string& host, const std::string& protocol) {
  const std::string at = "2026-01-01T00:00:00.000Z";
  return {{"id", id},
          {"name", name},
          {"host", host},
          {"port", protocol == "rdp" ? 3389 : 22},
          {"protocol", protocol},
          {"username", ""},
          {"password", ""},
          {"folderId", nullptr},
          {"tags", Json::array({"e2e"})},
          {"os", "auto"},
          {"display", {{"resolution", "fullscreen"}, {"colorDepth", 32}}},
          {"redirections", {{"clipboard", true}, {"printers", false}, {"drives", false}}},
          {"notes", ""},
          {"createdAt", at},
          {"modifiedAt", at}};
}

class AgentWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() { start_display({"Xvfb", "WebKitWebDriver", "openbox"}); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
    server_.add_account("anne", "mot de passe sync");
    server_.set_machines(Json::array(
        {{{"id", "m-web"}, {"name", "web01"}, {"hostname", "web01.lan"}, {"status", "online"}},
         {{"id", "m-desk"}, {"name", "poste"}, {"remoteConnectionId", "c-desk"}, {"status", "pending"}}}));
    launch(HZ_APP_BINARY);
    const std::string path = (sandbox_.root() / "agents.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kMaster}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    Json payload = (*created)["ok"];
    payload["connections"] = Json::array({connection("c-web", "Serveur web", "Web01.LAN.", "ssh"),
                                          connection("c-desk", "Poste", "poste.lan", "rdp"),
                                          connection("c-nas", "NAS", "nas.lan", "ssh")});
    payload["settings"]["sync"] = {{"enabled", true},
                                   {"url", server_.url()},
                                   {"username", "anne"},
                                   {"vaultId", "default"},
                                   {"password", "mot de passe sync"}};
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << (saved.ok() ? saved->dump() : saved.message());
    ASSERT_TRUE(app_->invoke("lock_vault", Json::object()).ok());
    reload("zuvova://app/index.html");
    unlock_with(kMaster);
    wait("document.querySelector('.conn-row')", 15s);
  }

  std::string badge(const std::string& id) {
    Json v = value("const b = document.querySelector('[data-conn-id=\"" + id +
                   "\"] .conn-ombix'); return b ? b.className + ' | ' + b.getAttribute('aria-label') : null;");
    return v.is_string() ? v.get<std::string>() : "none";
  }

  static constexpr const char* kMaster = "maître des agents";
  hz::test::AgentTestServer server_;
};

TEST_F(AgentWindowTest, LinkedConnectionsShowTheirAgentBadges) {
  wait("document.querySelectorAll('.conn-ombix').length === 3", 15s);
  EXPECT_EQ(badge("c-web"), "conn-ombix online | Agent Ombix en ligne (machine « web01 »)");
  EXPECT_EQ(badge("c-desk"), "conn-ombix offline | Agent Ombix inscrit (« poste ») mais jamais connecté");
  EXPECT_EQ(badge("c-nas"), "conn-ombix none | Déployer l’agent Ombix");
  EXPECT_GE(server_.count("GET", "/machines"), 1u);
}

TEST_F(AgentWindowTest, TheAgentPanelSendsTheInventory) {
  run("button('Paramètres').click();");
  wait("all('.settings-outcome-ok').some((e) => e.textContent === 'Ombix joignable via le serveur Halvex')", 15s);
  EXPECT_GE(server_.count("GET", "/status"), 1u);
  run("document.querySelector('input[aria-label=\"Envoyer l\\'inventaire à Ombix\"]').click();");
  wait("all('.toast-message').some((e) => e.textContent === 'Inventaire envoyé à Ombix (3 connexions).')", 15s);
  ASSERT_EQ(server_.inventories().size(), 1u);
  auto sent = Json::parse(server_.inventories()[0]);
  EXPECT_EQ(sent["connections"][0]["host"], "Web01.LAN.");
  EXPECT_FALSE(sent["connections"][0].contains("password"));
  wait("!button('Envoyer maintenant').disabled");
  run("button('Envoyer maintenant').click();");
  wait("all('.toast-message').filter((e) => e.textContent === 'Inventaire envoyé à Ombix (3 connexions).').length === 2",
       15s);
  EXPECT_EQ(server_.inventories().size(), 2u);
}

}  // namespace
