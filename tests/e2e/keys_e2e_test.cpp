// The SSH key manager in the real window against a real sshd on 127.0.0.1 with a throw-away
// account: a key generated and exported from the manager, deployed to that server and to a closed
// port at once, a terminal tab that then logs in with it, and its removal from the server's
// authorized keys through the remote keys panel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/page.hpp"
#include "sshd_fixture.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using hz::e2e::Json;
using namespace std::chrono_literals;

// Follows one vault key from generation to export, deployment, login and removal, checking the
// stages both in the page and outside it: in the exported file, the account's authorized_keys, the
// sshd log and a plain ssh client. SetUp builds the server, its account, the window and a vault of
// two records, one aimed at the sshd and one at a closed port. The test's stages must keep their
// order, because they build on one another: the exported file serves for the login probes, and
// deployment is what switches the record to the key for the tab opened later.
Json connection(const std::string& id, const std::string& name, int port, const std::string& user,
                const std::string& password) {
  return hz::e2e::connection_record({.id = id, .name = name, .port = port, .username = user, .password = password});
}

// A loopback port that nothing listens on: bound once to learn a free number, then let go.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // sin_port is still zero from the braces, so the kernel picks a free port, and getsockname
  // writes it back into the same struct in network byte order. If either call fails, port stays 0,
  // the value SetUp refuses.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The mask keeps the nine permission bits: a regular file's 0100600 becomes 0600. A path that
// cannot be read gives 0, which matches none of the modes expected below, so a missing file fails
// the check.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class KeysWindowTest : public hz::e2e::PageTest {
 protected:
  // Returning before start_display leaves display_ unset, which is what SetUp tests, so a machine
  // without the sshd fixture or ssh skips instead of failing.
  static void SetUpTestSuite() {
    if (!hz::test::sshd_fixture_available() || !fs::exists("/usr/bin/ssh")) return;
    start_display({"Xvfb", "WebKitWebDriver", "openbox"});
  }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "needs root, sshd, ssh, Xvfb, openbox and WebKitWebDriver";
    hz::test::SshdOptions o;
    // The account's own file, as on a real server: deploy and removal work on it.
    o.extra_options = {"AuthorizedKeysFile=.ssh/authorized_keys"};
    auto server = hz::test::SshdServer::start(o);
    ASSERT_TRUE(server.ok()) << server.message();
    sshd_ = std::move(server.value());
    auto user = hz::test::TestUser::create("hzkey");
    ASSERT_TRUE(user.ok()) << user.message();
    user_ = std::move(user.value());
    closed_ = closed_port();
    ASSERT_NE(closed_, 0);

    // The export writes into ~/.ssh: a home of the sandbox, not the machine's.
    home_ = sandbox_.root() / "home";
    fs::create_directories(home_);
    auto env = sandbox_.env();
    // The sandbox's environment covers the XDG folders only, so HOME has to be added to the copy
    // before the program starts with it.
    env["HOME"] = home_.string();
    auto s = hz::e2e::WebDriverSession::launch({HZ_APP_BINARY, {}, display_->name(), env});
    ASSERT_TRUE(s.ok()) << s.message();
    app_ = std::move(s.value());
    // invoke goes through the page bridge, so the bridge must exist before the first command is
    // sent.
    ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());

    const std::string path = (sandbox_.root() / "cles.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kMaster}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    // What create_vault answered is saved back with only its connections replaced, so the other
    // fields keep the values the core gave them.
    Json payload = (*created)["ok"];
    payload["connections"] =
        Json::array({connection("c-srv", "serveur", sshd_->port(), user_->name(), user_->password()),
                     connection("c-closed", "fermé", closed_, user_->name(), user_->password())});
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << (saved.ok() ? saved->dump() : saved.message());
    // The records were written through the bridge, not by the page's own actions. Locking,
    // reloading and unlocking makes the page load them the way it does for a user.
    ASSERT_TRUE(app_->invoke("lock_vault", Json::object()).ok());
    reload("zuvova://app/index.html");
    unlock_with(kMaster);
    wait("document.querySelector('.conn-row')", 15s);
    // Injected after the reload, because a page load discards what earlier scripts put on window;
    // the terminal step depends on window.__hzTerm.
    ASSERT_TRUE(
        app_->execute(hz::test::read_file(fs::path(HZ_SOURCE_DIR) / "tests/e2e/terminal-probe.js")).ok());
  }

  fs::path authorized_keys() const { return user_->home() / ".ssh" / "authorized_keys"; }

  // Succeeds only if the remote "true" exits with 0. IdentitiesOnly keeps an agent's other keys
  // out and BatchMode forbids a password prompt, so a refused key ends in failure rather than a
  // hang. The two /dev/null files keep the machine's ssh configuration and known hosts from
  // changing the outcome.
  bool ssh_login_with(const std::string& key_file) {
    return hz::test::run_program({"/usr/bin/ssh", "-F", "/dev/null", "-i", key_file, "-o", "BatchMode=yes", "-o",
                                  "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                  "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-p",
                                  std::to_string(sshd_->port()), user_->name() + "@127.0.0.1", "true"}) == 0;
  }

  std::string toast_starting(const std::string& prefix) {
    Json t = value("return all('.toast-message').map((e) => e.textContent).find((x) => x.startsWith(" +
                   Json(prefix).dump() + ")) ?? null;");
    return t.is_string() ? t.get<std::string>() : std::string();
  }

  static constexpr const char* kMaster = "maître-clés-e2e";
  std::unique_ptr<hz::test::SshdServer> sshd_;
  std::unique_ptr<hz::test::TestUser> user_;
  fs::path home_;
  int closed_ = 0;
};

TEST_F(KeysWindowTest, GeneratedKeyIsDeployedLogsInAndIsRemovedFromTheServer) {
  // The manager of an empty vault opens on the generate form.
  run("button('Clés SSH').click();");
  wait("document.querySelector('.keys-dialog form[aria-label=\"Nouvelle clé\"]')");
  run("setValue(document.querySelector('.keys-dialog form input'), 'Clé e2e'); button('Générer la clé').click();");
  wait("all('.key-row-name').some((e) => e.textContent === 'Clé e2e')", 30s);
  EXPECT_EQ(toast_starting("Clé « Clé e2e »"), "Clé « Clé e2e » créée dans le coffre");
  EXPECT_EQ(value("return document.querySelector('.key-row-detail').textContent.startsWith('Ed25519 · SHA256:');"), true);

  // Exported into the sandbox's ~/.ssh, where ssh can use it.
  run("button('Exporter').click();");
  wait("all('.toast-message').some((e) => e.textContent.startsWith('Clé exportée : '))", 10s);
  // Both the prefix length and substr count bytes, so the accented letters, two bytes each in
  // UTF-8, do not shift the cut.
  const std::string exported = toast_starting("Clé exportée : ").substr(std::string("Clé exportée : ").size());
  EXPECT_EQ(fs::path(exported).parent_path(), home_ / ".ssh");
  ASSERT_TRUE(fs::exists(exported)) << exported;
  // ssh refuses a private key file that other users can read, so a wider mode would also break the
  // login probes.
  EXPECT_EQ(mode_of(exported), 0600u);
  // This refusal is what gives the later success its meaning: only the deployment in between can
  // explain the change.
  EXPECT_FALSE(ssh_login_with(exported)) << "the key must not log in before it is deployed";
  run("button('Fermer').click();");
  wait("!document.querySelector('.keys-dialog')");

  // Both records selected, deployed from the list's menu: one server up, one port closed.
  run("connRow('serveur').click();"
      "connRow('fermé').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, ctrlKey: true}));"
      "menuOn(connRow('fermé'));");
  run("button('Déployer une clé SSH (2 serveurs)…').click();");
  wait("document.querySelector('[role=dialog][aria-label=\"Déployer une clé sur 2 serveurs\"]')");
  EXPECT_EQ(value("return document.querySelector('select[aria-label=\"Clé à déployer\"]').selectedOptions[0].textContent"
                  ".startsWith('Clé e2e · Ed25519 · SHA256:');"),
            true);
  run("button('Déployer sur 2').click();");
  const std::string state = "document.querySelector('.deploy-row[data-conn-id=\"%\"]').dataset.state";
  // Fills the single % of the template on a copy, so the template serves for both rows: "c-srv"
  // gives .deploy-row[data-conn-id="c-srv"].
  auto state_of = [&](const std::string& id) {
    std::string s = state;
    return s.replace(s.find('%'), 1, id);
  };
  // Both rows must reach their own end state in the same wait; the refused port must not stop the
  // other server's deployment.
  wait(state_of("c-srv") + " === 'done' && " + state_of("c-closed") + " === 'error'", 60s);
  EXPECT_EQ(value("return document.querySelector('.deploy-row[data-conn-id=\"c-srv\"] .deploy-state').textContent;"),
            "Clé ajoutée et vérifiée — la fiche utilise maintenant cette clé");
  EXPECT_EQ(value("return document.querySelector('.deploy-row[data-conn-id=\"c-closed\"] .deploy-state').textContent;"),
            "Connexion refusée (port fermé ?)");
  // With StrictModes, sshd ignores authorized keys whose file or folder others can write to, so
  // the modes matter as much as the content.
  EXPECT_EQ(mode_of(user_->home() / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(authorized_keys()), 0600u);
  const std::string deployed = hz::test::read_file(authorized_keys());
  EXPECT_NE(deployed.find("ssh-ed25519 "), std::string::npos) << deployed;
  // The leading space ties the match to the comment field, which follows the key data on an
  // authorized_keys line.
  EXPECT_NE(deployed.find(" halvex-remote"), std::string::npos) << deployed;
  EXPECT_TRUE(ssh_login_with(exported)) << sshd_->log();
  run("need(document.querySelector('.keys-dialog [aria-label=Fermer]'), 'Fermer').click();");
  wait("!document.querySelector('.keys-dialog')");

  // The record now logs in with the key: a terminal tab opens without its password.
  const std::string accepted = "Accepted publickey for " + user_->name();
  auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // Taken after the ssh probe above, which logs in with the same key and leaves the same line in
  // the log. With a count of 2 here, the tab must bring it to 3.
  const std::size_t key_logins = count(sshd_->log(), accepted);
  run("connRow('serveur').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
  wait("window.__hzTerm.tabStatus('c-srv') === 'connected'", 20s);
  // A connected tab alone would not show which method was used; one more publickey line does.
  EXPECT_EQ(count(sshd_->log(), accepted), key_logins + 1) << sshd_->log();
  run("document.querySelector('.tab-library').click();");
  wait("document.querySelector('.conn-row')", 5s);

  // The server's authorized keys: the vault key, used by the record, then removed.
  run("menuOn(connRow('serveur')); button('Déployer une clé SSH…').click();");
  wait("document.querySelector('[role=dialog][aria-label=\"Clé SSH sur serveur\"]')");
  wait("all('.remote-key-row').some((r) => r.querySelector('.key-row-name').textContent === 'Clé e2e')", 40s);
  Json badges = value("return all('.remote-key-row .key-badge').map((e) => e.textContent);");
  // The badges are gathered from all rows, so equality also rules out a badge on another key's
  // row.
  EXPECT_EQ(badges, Json::array({"Coffre", "Utilisée par la fiche"}));
  run("need(all('.remote-key-row').find((r) => r.textContent.includes('Clé e2e')), 'ligne').querySelector('button').click();");
  wait("document.querySelector('[role=dialog][aria-label=\"Retirer cette clé du serveur ?\"]')");
  // The second sentence of the warning depends on the record using this key; its promise is
  // checked at the end of the test.
  EXPECT_EQ(value("return document.querySelector('[role=dialog][aria-label=\"Retirer cette clé du serveur ?\"] "
                  ".modal-desc').textContent;"),
            "« Clé e2e » ne pourra plus ouvrir de session sur 127.0.0.1 avec le compte " + user_->name() +
                ". La fiche se connecte avec cette clé : elle repassera en mot de passe.");
  run("document.querySelector('[role=dialog][aria-label=\"Retirer cette clé du serveur ?\"] .btn-danger').click();");
  wait("all('.toast-message').some((e) => e.textContent === 'Clé retirée du serveur')", 40s);
  wait("all('.keys-empty').some((e) => e.textContent === 'Aucune clé autorisée pour ce compte.')", 40s);
  // Reads the file itself, so the removal does not rest on the panel's word alone.
  EXPECT_EQ(hz::test::read_file(authorized_keys()).find("ssh-ed25519 "), std::string::npos);
  EXPECT_FALSE(ssh_login_with(exported)) << "the key must no longer log in once removed";

  // The record went back to its password.
  run("need(document.querySelector('.keys-dialog [aria-label=Fermer]'), 'Fermer').click();");
  run("connRow('serveur').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'serveur'");
  // The pressed button of the group is the method in use, so this confirms the fallback that the
  // removal dialog announced.
  EXPECT_EQ(value("return document.querySelector('[role=group][aria-label=\"Authentification\"] [aria-pressed=true]')"
                  ".textContent;"),
            "Mot de passe");
}

}  // namespace
