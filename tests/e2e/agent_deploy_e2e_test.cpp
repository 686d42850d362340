// Deploying the agent from the real window: a vault whose sync settings reach the agent test
// server, an SSH connection to a managed host (sshd with real sudo, its fixed paths in a private
// mount namespace of its own: only sshd and the sessions it starts live there, the window runs
// outside and reaches it over loopback), the deploy dialog opened from the connection's badge.
// The stub installer at the server's /get announces the machine online with its token.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent_server.hpp"
#include "agent_server_fake.hpp"
#include "agent_sshd_rig.hpp"
#include "e2e/page.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

Json ssh_connection(const std::string& id, const std::string& name, int port, const std::string& user,
                    const std::string& password) {
  return hz::e2e::connection_record({.id = id, .name = name, .port = port, .username = user, .password = password});
}

class AgentDeployWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() {
    if (!hz::test::agent_sshd_available()) return;
    start_display({"Xvfb", "WebKitWebDriver", "openbox"});
  }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "needs root, sshd, sudo, unshare, Xvfb, openbox and WebKitWebDriver";
    auto rig = hz::test::AgentSshdRig::start({});
    ASSERT_TRUE(rig.ok()) << rig.message();
    host_ = std::move(rig).value();
    server_.add_account("anne", "mot de passe sync");
    server_.set_installer(hz::test::stub_installer_text("ok", server_.online_url()));

    launch(HZ_APP_BINARY);
    const std::string path = (sandbox_.root() / "deploiement.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kMaster}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    Json payload = (*created)["ok"];
    const auto& sudoer = *host_->accounts().nopasswd;
    payload["connections"] =
        Json::array({ssh_connection("c-web", "web 01", host_->port(), sudoer.name(), sudoer.password())});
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

  static constexpr const char* kMaster = "maître du déploiement";
  hz::test::AgentTestServer server_;
  std::unique_ptr<hz::test::AgentSshdRig> host_;
};

TEST_F(AgentDeployWindowTest, DeployingToAServerShowsEveryStepDoneAndItsBadge) {
  // No machine on the server yet: the badge offers the deployment.
  wait("document.querySelector('[data-conn-id=\"c-web\"] .conn-ombix.none')", 15s);
  run("document.querySelector('[data-conn-id=\"c-web\"] .conn-ombix.none').click();");
  wait("document.querySelector('[role=dialog][aria-label=\"Déployer l’agent Ombix\"]')");
  wait("!button('Déployer').disabled");
  run("button('Déployer').click();");
  wait("document.querySelector('.agent-result')", 90s);

  Json steps = value(
      "return all('.agent-steps .agent-step').map((e) => e.querySelector('.agent-step-label').textContent + ' = ' + "
      "e.dataset.state + ' | ' + e.querySelector('.agent-step-detail').textContent);");
  ASSERT_TRUE(steps.is_array()) << steps.dump();
  ASSERT_EQ(steps.size(), 5u) << steps.dump();
  const char* labels[] = {"Connexion SSH", "Vérifications (Linux, systemd, droits)", "Inscription dans Ombix",
                          "Installation du service", "Première connexion à Ombix"};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(steps[i].get<std::string>().rfind(std::string(labels[i]) + " = done", 0), 0u) << steps.dump();
  EXPECT_NE(steps[0].get<std::string>().find(host_->accounts().nopasswd->name() + "@127.0.0.1"), std::string::npos)
      << steps.dump();
  EXPECT_EQ(value("return document.querySelector('.agent-result').textContent;"),
            "« web 01 » est en ligne dans Ombix (hote-test) : ses métriques remontent, la veille et les diagnostics la prennent "
            "en compte.");
  EXPECT_TRUE(value("return button('Fermer') !== undefined && !document.querySelector('.agent-error');").get<bool>());

  // The server saw the machine registered for this connection and its installer announce it.
  const auto machines = server_.machines();
  ASSERT_EQ(machines.size(), 1u) << machines.dump();
  EXPECT_EQ(machines[0].value("name", ""), "web 01");
  EXPECT_EQ(machines[0].value("remoteConnectionId", ""), "c-web");
  EXPECT_EQ(machines[0].value("status", ""), "online");
  EXPECT_EQ(server_.count("GET", "/get"), 1u);
  EXPECT_NE(host_->host().calls().find("systemctl enable --now halvex-ombix-agent"), std::string::npos)
      << host_->host().calls();
  // The installer wrote under /etc inside sshd's namespace only.
  EXPECT_TRUE(std::filesystem::exists(host_->host().etc_upper() / "halvex-ombix-agent/token"));
  EXPECT_FALSE(std::filesystem::exists("/etc/halvex-ombix-agent"));

  run("button('Fermer').click();");
  wait("!document.querySelector('[role=dialog][aria-label=\"Déployer l’agent Ombix\"]')");
  wait("document.querySelector('[data-conn-id=\"c-web\"] .conn-ombix.online')", 15s);
  EXPECT_EQ(badge("c-web"), "conn-ombix online | Agent Ombix en ligne (machine « web 01 »)");
}

}  // namespace
