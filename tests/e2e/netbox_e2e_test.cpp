// The NetBox export in the real window against the real core and our own NetBox: a dry run from a
// folder's menu shows the report and writes nothing. Driven through WebKitWebDriver under a private Xvfb.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/page.hpp"
#include "netbox_server.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// The test server is built with this token and SetUp saves the same one in the vault's settings,
// so both sides of the exchange agree on it.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";

// The fixed folder id has to match the folder SetUp puts in the payload, since the test starts the
// export from that folder's menu.
Json connection(const std::string& id, const std::string& name, const std::string& host, const std::string& protocol) {
  return hz::e2e::connection_record(
      {.id = id, .name = name, .host = host, .protocol = protocol, .username = "root", .folder_id = "f-lab"});
}

// The display is shared by the suite, while the server, the sandbox and the program are fixture
// members and so start afresh for each test.
class NetboxWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() { start_display({"Xvfb", "WebKitWebDriver", "openbox"}); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
    ASSERT_TRUE(netbox_.running());
    launch(HZ_APP_BINARY);
    // An ASSERT inside launch leaves only launch, so without this check SetUp would go on and use
    // an app_ that may be null.
    if (HasFatalFailure()) return;
    const std::string path = (sandbox_.root() / "labo.hxv").string();
    // Two things can fail here: the call itself, and the command, whose answer then has no "ok"
    // member. The message prints whichever applies.
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kPassword}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    // The payload handed back by create_vault is the base: only folders, connections and NetBox
    // settings are replaced before the whole is saved again.
    Json payload = (*created)["ok"];
    payload["folders"] = Json::array({{{"id", "f-lab"}, {"name", "Labo"}, {"parentId", nullptr}}});
    // Address literals only: nothing but the NetBox on 127.0.0.1 is reached.
    payload["connections"] = Json::array({connection("c-web", "web", "10.20.30.40", "ssh"),
                                          connection("c-db", "db", "10.20.30.41", "ssh"),
                                          connection("c-tty", "console", "/dev/ttyS0", "serial")});
    payload["settings"]["netbox"] = {{"url", netbox_.url() + "/api/"}, {"token", kToken}, {"tag", "halvex-remote"},
                                     {"insecureTls", false}};
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << (saved.ok() ? saved->dump() : saved.message());
    // The records were saved through the bridge and not through the page, so the vault is locked
    // and the page loaded anew; unlocking then starts from the saved vault.
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    auto url = app_->url();
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(app_->navigate(*url).ok());
    unlock_with(kPassword);
    wait("document.querySelector('aside.sidebar')", 20s);
  }

  static constexpr const char* kPassword = "mot de passe de test";
  hz::test::NetboxTestServer netbox_{kToken};
};

// The three connections give one outcome each: "web" has an address in NetBox with another
// description, "db" has none, and "console" is a serial device without an IP address.
TEST_F(NetboxWindowTest, DryRunFromAFolderMenuShowsTheReportAndWritesNothing) {
  netbox_.add_prefix("10.20.30.0/24");
  const auto web = netbox_.add_address("10.20.30.40/24", std::nullopt, "ancienne description");

  // Both steps share one script, and button throws when the entry is not found, so the menu must
  // already be rendered once the event has been dispatched.
  run("menuOn(folderRow('Labo')); button('Synchroniser vers NetBox…').click();");
  wait("document.querySelector('[role=dialog].netbox-modal')");
  EXPECT_EQ(value("return document.querySelector('[role=dialog].netbox-modal').getAttribute('aria-label');"),
            "Synchroniser « Labo » vers NetBox");
  wait("document.querySelectorAll('.netbox-item').length === 3", 20s);

  EXPECT_EQ(value("return [...document.querySelectorAll('.netbox-chip')].map((c) => c.textContent);"),
            Json::array({"1 à créer", "1 à mettre à jour", "1 ignorée"}));
  EXPECT_EQ(value("return [...document.querySelectorAll('.netbox-note')].map((c) => c.textContent);"),
            Json::array({"L'étiquette « halvex-remote » sera créée dans NetBox."}));
  // Rows are compared as a whole and in order, which here is the order of the connections in the
  // payload.
  EXPECT_EQ(value("return [...document.querySelectorAll('.netbox-item')].map((r) => "
                  "[r.querySelector('.netbox-item-names').textContent, r.querySelector('.netbox-item-address').textContent, "
                  "r.querySelector('.netbox-badge').textContent, r.querySelector('.netbox-item-detail > span:nth-child(2)').textContent]);"),
            Json::array({Json::array({"web", "10.20.30.40/24", "Mise à jour", "À mettre à jour : description, étiquette"}),
                         Json::array({"db", "10.20.30.41/24", "Création", "Sera créée (masque du préfixe 10.20.30.0/24)"}),
                         Json::array({"console", "/dev/ttyS0", "Ignorée", "Console série : pas d'adresse IP"})}));
  // named gives undefined where button would throw, so a missing button fails this expectation and
  // not the script.
  EXPECT_EQ(value("return !!named('button', 'Ouvrir dans NetBox');"), true);
  // The 2 is one creation plus one update, the ignored row being left out. Without the button the
  // value is not false, so the check fails as well.
  EXPECT_EQ(value("return named('button', 'Synchroniser (2)')?.disabled;"), false);

  // The dialog as the user sees it, kept beside the build for review.
  auto png = app_->screenshot_png();
  ASSERT_TRUE(png.ok()) << png.message();
  std::ofstream(std::string(HZ_BINARY_DIR) + "/netbox_dry_run.png", std::ios::binary) << *png;

  // A dry run: only reads reached NetBox.
  EXPECT_TRUE(netbox_.audit().empty());
  for (const auto& r : netbox_.http().requests()) EXPECT_EQ(r.method, "GET") << r.path;
  // The address added at the start must still be there under its id, and alone: a created "db"
  // would make two.
  EXPECT_EQ(netbox_.addresses().front()["id"], web);
  EXPECT_EQ(netbox_.addresses().size(), 1u);

  run("button('Fermer').click();");
  wait("!document.querySelector('.netbox-modal')");
}

}  // namespace
