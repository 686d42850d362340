// The agent integration in the real window against the agent test server (reached through the
// sync settings of the vault): badges on the connections that have an agent, the agent panel of the
// settings dialog sending the inventory, the assistant chat of the sidebar, and the host facts bar
// of an RDP tab (a FreeRDP shadow server on 127.0.0.1) fed by the agent's metrics.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_server.hpp"
#include "e2e/page.hpp"
#include "support/rdp_shadow.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// A port marks a server that is really there to connect to, and brings a user name and password
// with it. Port 0 stands for the usual one of the protocol, 3389 for "rdp" and 22 otherwise, and
// leaves both credentials empty.
Json connection(const std::string& id, const std::string& name, const std::string& host, const std::string& protocol,
                int port = 0) {
  return hz::e2e::connection_record({.id = id,
                                     .name = name,
                                     .host = host,
                                     .port = port ? port : protocol == "rdp" ? 3389 : 22,
                                     .protocol = protocol,
                                     .username = port ? "tester" : "",
                                     .password = port ? "pw" : "",
                                     .tags = Json::array({"e2e"})});
}

// Brings the window to an unlocked vault with three connections whose sync settings point to the
// test server. A derived fixture may set the server's machines and rdp_port_ first and then call
// this SetUp, which builds the vault from them.
class AgentWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() { start_display({"Xvfb", "WebKitWebDriver", "openbox"}); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
    server_.add_account("anne", "mot de passe sync");
    // Fills in the default machines only if a derived fixture has not set its own. m-web has no
    // connection id and can be tied to a connection only by its host name, while m-desk names its
    // connection directly.
    if (server_.machines().empty())
      server_.set_machines(Json::array(
        {{{"id", "m-web"}, {"name", "web01"}, {"hostname", "web01.lan"}, {"status", "online"}},
         {{"id", "m-desk"}, {"name", "poste"}, {"remoteConnectionId", "c-desk"}, {"status", "pending"}}}));
    launch(HZ_APP_BINARY);
    const std::string path = (sandbox_.root() / "agents.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kMaster}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    // The payload returned for the new vault is changed and saved back whole, so the parts that
    // are not touched here keep their initial values.
    Json payload = (*created)["ok"];
    // The host is written with capitals and a final dot on purpose: it must still match the
    // machine's "web01.lan". The NAS connection matches no machine at all.
    payload["connections"] = Json::array({connection("c-web", "Serveur web", "Web01.LAN.", "ssh"),
                                          rdp_port_ ? connection("c-desk", "Poste", "127.0.0.1", "rdp", rdp_port_)
                                                    : connection("c-desk", "Poste", "poste.lan", "rdp"),
                                          connection("c-nas", "NAS", "nas.lan", "ssh")});
    payload["settings"]["sync"] = {{"enabled", true},
                                   {"url", server_.url()},
                                   {"username", "anne"},
                                   {"vaultId", "default"},
                                   {"password", "mot de passe sync"}};
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << (saved.ok() ? saved->dump() : saved.message());
    // The vault was made by direct calls to the core, behind the page's back. Locking it,
    // reloading and unlocking through the window makes the page start from what was saved.
    ASSERT_TRUE(app_->invoke("lock_vault", Json::object()).ok());
    reload("zuvova://app/index.html");
    unlock_with(kMaster);
    // The tests click on connection rows or read their badges, so none may start before the list
    // is drawn.
    wait("document.querySelector('.conn-row')", 15s);
  }

  // Returns the class and the label of a connection's badge, joined by " | ". A plain "none" means
  // that there is no badge element, unlike "conn-ombix none | …", which is a badge offering to
  // deploy. The id goes into the script unescaped, so it must not contain quotes.
  std::string badge(const std::string& id) {
    Json v = value("const b = document.querySelector('[data-conn-id=\"" + id +
                   "\"] .conn-ombix'); return b ? b.className + ' | ' + b.getAttribute('aria-label') : null;");
    return v.is_string() ? v.get<std::string>() : "none";
  }

  static constexpr const char* kMaster = "maître des agents";
  hz::test::AgentTestServer server_;
  // While it is 0, the RDP connection points to poste.lan, which no test opens; otherwise it
  // points to this port on 127.0.0.1.
  int rdp_port_ = 0;
};

// The RDP connection of the vault reaches a shadow server on a display of its own (TLS, any credentials).
class AgentRdpWindowTest : public AgentWindowTest {
 protected:
  // The order matters: the base SetUp writes the RDP port into the vault and keeps a machine list
  // that is already there, so the shadow server must be running and the machines set before it is
  // called.
  void SetUp() override {
    if (auto missing = hz::test::RdpShadow::missing_program()) GTEST_SKIP() << *missing << " missing";
    shadow_ = std::make_unique<hz::test::RdpShadow>("1024x768x24");
    ASSERT_TRUE(shadow_->ok());
    ASSERT_TRUE(shadow_->start({"/sec:tls", "-auth"})) << shadow_->log();
    rdp_port_ = shadow_->port();
    // The values are chosen for the texts checked later. An uptime of 90061 s is 86400 + 3600 +
    // 61, shown as "1 j 1 h", and 6442450944 of 8589934592 bytes is 6 of 8 GiB, shown as 75 %.
    server_.set_machines(Json::array({{{"id", "m-desk"},
                                       {"name", "poste"},
                                       {"remoteConnectionId", "c-desk"},
                                       {"status", "online"},
                                       {"os", "Windows Server 2022"},
                                       {"metrics",
                                        {{"uptime", 90061},
                                         {"cpu", 42},
                                         {"mem", {{"total", 8589934592ULL}, {"used", 6442450944ULL}}},
                                         {"disks", Json::array({{{"mount", "C:\\"}, {"total", 100}, {"used", 50}}})}}}}}));
    AgentWindowTest::SetUp();
  }
  void TearDown() override { shadow_.reset(); }

  std::unique_ptr<hz::test::RdpShadow> shadow_;
};

TEST_F(AgentRdpWindowTest, AnRdpTabShowsTheAgentsMetricsInItsFactsBar) {
  run("connRow('Poste').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));");
  wait("document.querySelector('[data-connection-id=\"c-desk\"] .rdp-pane')", 15s);
  wait("document.querySelector('.rdp-pane .hostbar')", 40s);
  // A wait that runs out leaves a failure behind and lets the test go on. Before giving up, this
  // gathers the pane's text, the number of machine list reads and the core's own answer, which
  // tell whether the facts were lost in the page, the core or the server. Returning then avoids
  // reading a bar that is not there.
  if (HasFailure()) {
    auto text = app_->execute("return document.querySelector('.rdp-pane').textContent;");
    auto facts = app_->invoke("ombix_host_info", {{"connectionId", "c-desk"}});
    ADD_FAILURE() << "the RDP pane reads: " << (text.ok() ? text->dump() : text.message()) << "; machine list read "
                  << server_.count("GET", "/machines") << " times; the core answers "
                  << (facts.ok() ? facts->dump() : facts.message());
    return;
  }
  // Collects the bar in one go as an object from item name to shown text. The checks search within
  // each text, since it may hold more than the value looked for.
  Json bar = value(
      "return Object.fromEntries(all('.rdp-pane .hostbar [data-item]').map((e) => [e.dataset.item, e.textContent]));");
  EXPECT_NE(bar.value("os", "").find("Windows Server 2022"), std::string::npos) << bar.dump();
  EXPECT_NE(bar.value("uptime", "").find("1 j 1 h"), std::string::npos) << bar.dump();
  EXPECT_NE(bar.value("cpu", "").find("42 %"), std::string::npos) << bar.dump();
  EXPECT_NE(bar.value("mem", "").find("75 %"), std::string::npos) << bar.dump();
  EXPECT_NE(bar.value("disk", "").find("Disque C:"), std::string::npos) << bar.dump();
  EXPECT_GE(server_.count("GET", "/machines"), 2u) << "the bar asks the agent server";
}

TEST_F(AgentWindowTest, LinkedConnectionsShowTheirAgentBadges) {
  // Waits for all three badges, as the connection without an agent gets one too.
  wait("document.querySelectorAll('.conn-ombix').length === 3", 15s);
  // One badge for each kind of link: matched by host name and online, tied by connection id but
  // still "pending", which is shown as offline and never connected, and no machine at all, which
  // offers the deployment.
  EXPECT_EQ(badge("c-web"), "conn-ombix online | Agent Ombix en ligne (machine « web01 »)");
  EXPECT_EQ(badge("c-desk"), "conn-ombix offline | Agent Ombix inscrit (« poste ») mais jamais connecté");
  EXPECT_EQ(badge("c-nas"), "conn-ombix none | Déployer l’agent Ombix");
  EXPECT_GE(server_.count("GET", "/machines"), 1u);
}

TEST_F(AgentWindowTest, TheAgentPanelSendsTheInventory) {
  run("button('Paramètres').click();");
  wait("all('.settings-outcome-ok').some((e) => e.textContent === 'Ombix joignable via le serveur Halvex')", 15s);
  EXPECT_GE(server_.count("GET", "/status"), 1u);
  // Ticking the box is enough to send the inventory; the send button is not used until later.
  run("document.querySelector('input[aria-label=\"Envoyer l\\'inventaire à Ombix\"]').click();");
  wait("all('.toast-message').some((e) => e.textContent === 'Inventaire envoyé à Ombix (3 connexions).')", 15s);
  // ASSERT, because the next line reads the first entry.
  ASSERT_EQ(server_.inventories().size(), 1u);
  auto sent = Json::parse(server_.inventories()[0]);
  // The host is sent as it was typed, with its capitals and final dot, even though matching
  // machines ignores them.
  EXPECT_EQ(sent["connections"][0]["host"], "Web01.LAN.");
  // The key itself must be absent; an empty password would not do.
  EXPECT_FALSE(sent["connections"][0].contains("password"));
  wait("!button('Envoyer maintenant').disabled");
  run("button('Envoyer maintenant').click();");
  // Both messages have the same text, so the second sending is recognised by two of them being
  // shown together. The first must therefore still be on screen when the second appears.
  wait("all('.toast-message').filter((e) => e.textContent === 'Inventaire envoyé à Ombix (3 connexions).').length === 2",
       15s);
  EXPECT_EQ(server_.inventories().size(), 2u);
}

TEST_F(AgentWindowTest, TheAssistantChatShowsTheScriptedAnswerAsText) {
  // Markup that would make elements, or run a script, if the page inserted it as HTML. The line
  // break must come through as well.
  const std::string answer = "<b>docker-vm</b> répond <img src=x onerror=alert(1)>\nligne 2";
  server_.set_chat_answer(answer, 2);
  run("button('Halvex Ombix').click();");
  wait("document.querySelector('.ombix-modal input[aria-label=\"Question\"]')", 15s);
  // The spaces at both ends are there to be removed: the question received by the server and the
  // one shown in the chat are both checked without them.
  run("setValue(field('Question'), '  docker-vm répond-il ?  ');");
  wait("!button('Envoyer').disabled");
  run("button('Envoyer').click();");
  // The assistant at work first, then its answer.
  wait("document.querySelector('.ombix-progress')?.textContent === 'Ollama VM réfléchit · consulte machines, metrics…'",
       15s);
  // The progress line is gone once the answer is shown, as checked below, so the two waits cannot
  // change places.
  wait("document.querySelector('.ombix-msg-assistant')", 15s);
  if (HasFailure()) {
    auto text = app_->execute("return document.querySelector('.ombix-modal')?.textContent;");
    std::string log;
    // The requests the server received, beside what the chat displays, show how far the question
    // got.
    for (const auto& r : server_.ombix_requests()) log += r.method + " " + r.path + " " + r.body + "\n";
    ADD_FAILURE() << "the chat reads: " << (text.ok() ? text->dump() : text.message()) << "\nrequests:\n" << log;
    return;
  }
  EXPECT_EQ(server_.chat_questions(), std::vector<std::string>{"docker-vm répond-il ?"});
  // One script reads all the values, so they describe the same moment of the page.
  Json shown = value(
      "const a = document.querySelector('.ombix-msg-assistant .ombix-msg-text');"
      "return {text: a.textContent, elements: a.children.length, images: document.querySelectorAll('.ombix-modal img, "
      ".ombix-modal b').length, user: document.querySelector('.ombix-msg-user').textContent,"
      "meta: document.querySelector('.ombix-msg-assistant .ombix-msg-meta').textContent,"
      "progress: !!document.querySelector('.ombix-progress'), field: field('Question').value};");
  // Had the answer been parsed as HTML, textContent would have lost the tags and the element
  // counts below would not be 0.
  EXPECT_EQ(shown["text"], answer) << shown.dump();
  EXPECT_EQ(shown["elements"], 0) << "the answer is text, not markup";
  EXPECT_EQ(shown["images"], 0);
  EXPECT_EQ(shown["user"], "docker-vm répond-il ?");
  EXPECT_EQ(shown["meta"], "Ollama VM · 12.3 s");
  EXPECT_EQ(shown["progress"], false);
  // The question field is emptied after sending, ready for the next one.
  EXPECT_EQ(shown["field"], "");
  EXPECT_GE(server_.count("GET", "/chat/conversations/c-1"), 3u) << "read while the assistant worked";
}

}  // namespace
