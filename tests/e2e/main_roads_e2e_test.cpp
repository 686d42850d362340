// The main roads a user takes, each the whole way through the real window, against real peers
// started here on 127.0.0.1: an SSH server from nothing (a new vault, the connection editor, the
// terminal, "Fichiers" both ways, the integrated editor), an RDP desktop, sync with a second device,
// a NetBox dry run. Driven through WebKitWebDriver under a private Xvfb; the native dialogs and the
// keyboard through xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e/vault_window.hpp"
#include "netbox_server.hpp"
#include "sshd_fixture.hpp"
#include "support/files.hpp"
#include "support/rdp_shadow.hpp"
#include "sync_server.hpp"

namespace {

namespace fs = std::filesystem;
using hz::e2e::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Bytes that do not compress, so that a transfer moves them all.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string file_head(const fs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

class MainRoadsTest : public hz::e2e::VaultWindowTest {
 protected:
  static void SetUpTestSuite() { start_display(); }

  // Only the window: each road starts where a user's starts.
  void SetUp() override {
    started_ = Clock::now();
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool or WebKitWebDriver missing";
    launch(HZ_APP_BINARY);
    path_ = (sandbox_.root() / "labo.hxv").string();
  }

  void TearDown() override {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    std::printf("road wall time: %.1f s\n", static_cast<double>(took.count()) / 1000.0);
    RecordProperty("wall_ms", std::to_string(took.count()));
  }

  // The list's "+" makes a connection and opens its editor, where the fields are typed in by
  // label; nothing waits for the autosave, as a quick user does not. Answers the new row's id.
  std::string add_connection(const std::string& protocol, const Fields& fields) {
    if (HasFailure()) return {};
    const Json before = value("return all('[data-conn-id]').map((r) => r.dataset.connId);");
    run("button('Nouvelle connexion').click();");
    wait("document.querySelector('.detail-title')?.textContent === 'Nouvelle connexion'");
    if (protocol == "ssh") {
      run("setValue(field('Protocole'), 'ssh');");
      wait("document.getElementById('ed-port').value === '22'");
    }
    std::string typing;
    for (const auto& [label, text] : fields)
      typing += "setValue(field(" + Json(label).dump() + "), " + Json(text).dump() + ");";
    run(typing);
    const Json id = value("const before = " + before.dump() + ";"
                          "return all('[data-conn-id]').map((r) => r.dataset.connId).find((i) => !before.includes(i)) ?? null;");
    EXPECT_TRUE(id.is_string()) << "no new row in the list";
    return id.is_string() ? id.get<std::string>() : std::string();
  }

  // The program's window takes the keyboard (after a native dialog, say).
  void activate_window() {
    ASSERT_EQ(xdotool({"search", "--onlyvisible", "--name", "^Halvex Zuvova$", "windowactivate", "--sync"}), 0);
  }

  // Real key presses from the X server into the focused window.
  void type_keys(const std::string& text) {
    if (HasFailure()) return;
    ASSERT_EQ(xdotool({"type", "--delay", "15", text}), 0);
  }
  void press(const std::string& keys) {
    if (HasFailure()) return;
    ASSERT_EQ(xdotool({"key", "--clearmodifiers", keys}), 0);
  }

  Clock::time_point started_;
};

// From nothing to a file edited on the server: a vault made through the native save dialog, an
// SSH connection typed into the editor, a shell that answers the keyboard, a folder sent with
// "Fichiers" and fetched back with what the server added, and a file changed in the integrated
// editor and saved on the server.
TEST_F(MainRoadsTest, AnSshServerFromANewVaultTerminalFilesBothWaysAndTheEditor) {
  if (!hz::test::sshd_fixture_available()) GTEST_SKIP() << "needs root and sshd";
  auto server = hz::test::SshdServer::start();
  ASSERT_TRUE(server.ok()) << server.message();
  auto account = hz::test::TestUser::create("hzroad");
  ASSERT_TRUE(account.ok()) << account.message();
  const auto& user = *account.value();
  const fs::path home = user.home();

  // A new vault.
  wait("document.body.textContent.includes('Aucune base récente.')", 15s);
  run("button('Créer une base…').click();");
  answer_save_dialog(path_);
  wait("document.getElementById('create-password')", 15s);
  run("setValue(document.getElementById('create-password'), " + Json(kPassword).dump() + ");"
      "setValue(document.getElementById('create-confirm'), " + Json(kPassword).dump() + "); button('Créer').click();");
  wait("document.querySelector('aside.sidebar')", 20s);
  EXPECT_EQ(file_head(path_, 8), "HXVAULT1");

  // The SSH connection, opened from its editor; every byte of the page's SSH writes is watched,
  // to know when the integrated editor's script has gone to the shell.
  run("window.__hzWrites = [];"
      "const port = window.webkit.messageHandlers.hz;"
      "const post = port.postMessage.bind(port);"
      "port.postMessage = (text) => {"
      "  const m = JSON.parse(text);"
      "  if (m.t === 'invoke' && m.cmd === 'ssh_write') window.__hzWrites.push(m.args.data);"
      "  return post(text);"
      "};");
  const std::string cid = add_connection("ssh", {{"Nom", "serveur"},
                                                 {"Hôte", "127.0.0.1"},
                                                 {"Port", std::to_string(server.value()->port())},
                                                 {"Identifiant", user.name()},
                                                 {"Mot de passe", user.password()}});
  run("button('Ouvrir la session').click();");
  ASSERT_TRUE(app_->execute(hz::test::read_file(fs::path(HZ_SOURCE_DIR) / "tests/e2e/terminal-probe.js")).ok());
  const std::string c = Json(cid).dump();
  wait("window.__hzTerm.tabStatus(" + c + ") === 'connected'", 20s);
  if (HasFailure()) {
    auto screen = app_->execute("return [window.__hzTerm.tabStatus(" + c + "), window.__hzTerm.text(" + c + ")];");
    ADD_FAILURE() << (screen.ok() ? screen->dump() : screen.message()) << "\n" << server.value()->log();
    return;
  }
  activate_window();
  wait("window.__hzTerm.focus(" + c + ")");
  type_keys("echo o''k-$((6*7))");
  press("Return");
  wait("window.__hzTerm.rows(" + c + ").includes('ok-42')", 15s);

  // A folder up: a file of a few MiB, a nested one and an empty folder.
  const fs::path local = sandbox_.root() / "envoi";
  const std::string big = noise(3u << 20, 11);
  write_bytes(local / "gros.bin", big);
  write_bytes(local / "sous" / "petit.txt", "petit fichier\n");
  fs::create_directories(local / "vide");
  run("named('.session-toolbar .segmented button', 'Fichiers').click();");
  wait("sbPath() === " + Json(home.string()).dump(), 20s);
  run("sbButton('Envoyer un dossier…').click();");
  choose_in_dialog("^Envoyer un dossier$", local.string());
  wait("toastTexts().includes('« envoi » envoyé (2 fichiers)') && sbRow('envoi')", 60s);
  EXPECT_TRUE(hz::test::read_file(home / "envoi" / "gros.bin") == big) << "the uploaded file differs";
  EXPECT_EQ(hz::test::read_file(home / "envoi" / "sous" / "petit.txt"), "petit fichier\n");
  EXPECT_TRUE(fs::is_directory(home / "envoi" / "vide"));

  // And down again, with a file the server added meanwhile.
  write_bytes(home / "envoi" / "du-serveur.txt", "écrit sur le serveur\n");
  hz::test::run_program({"/bin/chown", "-R", user.name() + ":", (home / "envoi").string()});
  const fs::path back = sandbox_.root() / "retour";
  fs::create_directories(back);
  run("need([...sbRow('envoi').querySelectorAll('button')].find((b) => nameOf(b) === 'Télécharger'), 'Télécharger').click();");
  choose_in_dialog("^T.*charger.*envoi.*dans", back.string());
  wait("toastTexts().includes('« envoi » téléchargé (3 fichiers)')", 60s);
  EXPECT_TRUE(hz::test::read_file(back / "envoi" / "gros.bin") == big) << "the downloaded file differs";
  EXPECT_EQ(hz::test::read_file(back / "envoi" / "sous" / "petit.txt"), "petit fichier\n");
  EXPECT_EQ(hz::test::read_file(back / "envoi" / "du-serveur.txt"), "écrit sur le serveur\n");
  EXPECT_TRUE(fs::is_directory(back / "envoi" / "vide"));

  // The integrated editor on the file that went up: changed, saved, on the server.
  run("named('.session-toolbar .segmented button', 'Terminal').click();");
  // The script goes in base64, its last line decoding it.
  wait("window.__hzWrites.some((d) => d.includes('base64 -d'))", 20s);
  activate_window();
  wait("window.__hzTerm.focus(" + c + ")");
  type_keys("nano envoi/sous/petit.txt");
  press("Return");
  const std::string pane = "document.querySelector('.session-view[data-connection-id=" + c + "] .remote-editor')";
  // Monaco draws spaces as no-break spaces.
  const std::string shown = pane + "?.querySelector('.monaco-editor .view-lines')?.textContent.replace(/\u00a0/g, ' ')";
  wait(shown + "?.includes('petit fichier')", 20s);
  wait("document.activeElement?.closest('.monaco-editor')", 5s);
  press("ctrl+End");
  type_keys("ajout du poste");
  wait(shown + "?.includes('ajout du poste')", 5s);
  press("ctrl+s");
  wait(pane + ".querySelector('.remote-editor-status.status-saved')?.textContent === 'Enregistré'", 15s);
  EXPECT_EQ(hz::test::read_file(home / "envoi" / "sous" / "petit.txt"), "petit fichier\najout du poste");

  // Closed, the terminal is the shell's again.
  run("need([..." + pane + ".querySelectorAll('button')].find((b) => b.textContent === 'Fermer'), 'Fermer').click();");
  wait("!" + pane, 10s);
  wait("window.__hzTerm.focus(" + c + ")");
  type_keys("echo re''tour");
  press("Return");
  wait("window.__hzTerm.rows(" + c + ").includes('retour')", 10s);
}

// An RDP connection typed into the editor of a fresh vault opens on the desktop it names.
TEST_F(MainRoadsTest, AnRdpConnectionAddedInTheEditorShowsItsDesktopInTheTab) {
  if (auto missing = hz::test::RdpShadow::missing_program()) GTEST_SKIP() << *missing << " missing";
  hz::test::RdpShadow shadow("1280x800x24");
  ASSERT_TRUE(shadow.ok());
  ASSERT_TRUE(shadow.on_display("xsetroot -solid '#ff00ff'"));
  ASSERT_TRUE(shadow.start(shadow.nla())) << shadow.log();

  open_fresh_vault(path_);
  const std::string cid = add_connection("rdp", {{"Nom", "bureau"},
                                                 {"Hôte", "127.0.0.1"},
                                                 {"Port", std::to_string(shadow.port())},
                                                 {"Identifiant", hz::test::RdpShadow::kUser},
                                                 {"Mot de passe", shadow.password()}});
  run("button('Ouvrir la session').click();");
  wait("document.querySelector('.tab[data-connection-id=" + Json(cid).dump() + "]')");
  ASSERT_FALSE(HasFailure());
  Json centre;
  EXPECT_TRUE(wait_for_canvas_centre(Json::array({255, 0, 255, 255}), 30s, &centre))
      << "centre " << centre.dump() << "\noverlay: "
      << value("return document.querySelector('.rdp-overlay')?.textContent ?? null;").dump() << "\n"
      << shadow.log().substr(0, 4000);
  EXPECT_EQ(value("const c = document.querySelector('.rdp-canvas'); return [c.width, c.height];"), Json::array({1280, 800}));
  EXPECT_EQ(canvas_pixel(3, 797), Json::array({255, 0, 255, 255}));
  wait("!document.querySelector('.rdp-overlay')");
}

// Sync turned on in the settings of a fresh vault: a connection saved on another device reaches
// this window without a hand on it, and this device keeps it in its own file.
TEST_F(MainRoadsTest, SyncConfiguredInTheSettingsBringsASecondDevicesChangeIntoTheWindow) {
  hz::test::SyncTestServer server;
  server.add_account("anne", "bon mot de passe");
  // The other device, already synchronising: its own program, data folders and vault file.
  hz::e2e::AppSandbox other_sandbox;
  auto other = launch_other(other_sandbox);
  ASSERT_TRUE(other);
  in_window(other, [&] {
    open_fresh_vault((other_sandbox.root() / "autre.hxv").string());
    start_sync(server.url(), "anne", "bon mot de passe");
  });
  ASSERT_FALSE(HasFailure());

  open_fresh_vault(path_);
  start_sync(server.url(), "anne", "bon mot de passe");
  ASSERT_FALSE(HasFailure());

  in_window(other, [&] {
    add_connection("ssh", {{"Nom", "depuis-l-autre"}, {"Hôte", "autre.lan"}, {"Identifiant", "anne"}});
    wait("document.querySelector('.detail-autosave')?.textContent === 'Enregistré automatiquement'");
  });
  wait("connRow('depuis-l-autre').querySelector('.conn-endpoint').textContent === 'autre.lan:22'", 15s);
  wait("toastTexts().includes('Coffre mis à jour depuis le serveur')", 5s);
  wait_synchronised(10s);

  run("button('Verrouiller').click();");
  unlock();
  wait("connRow('depuis-l-autre').querySelector('.conn-endpoint').textContent === 'autre.lan:22'", 15s);
}

// NetBox set in the settings and tested there, hosts added to a folder in the editor, then the
// folder's dry run shows what a sync would do and writes nothing.
TEST_F(MainRoadsTest, ANetboxDryRunOfAFolderShowsItsReport) {
  constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";
  hz::test::NetboxTestServer netbox(kToken);
  ASSERT_TRUE(netbox.running());
  netbox.add_prefix("10.20.30.0/24");
  netbox.add_address("10.20.30.40/24", std::nullopt, "ancienne description");
  open_fresh_vault(path_);

  open_settings();
  const std::string section = "document.querySelector('section[aria-label=\"NetBox\"]')";
  // Each field is saved when it is left, by what the page drew last: one step per script.
  for (const auto& [label, text] : Fields{{"Adresse de NetBox", netbox.url()}, {"Jeton d'API NetBox", kToken}}) {
    const std::string input = section + ".querySelector(" + Json("[aria-label=\"" + label + "\"]").dump() + ")";
    run("need(" + input + ", " + Json(label).dump() + ").focus(); setValue(" + input + ", " + Json(text).dump() + ");");
    run(input + ".blur();");
  }
  wait("!need([..." + section + ".querySelectorAll('button')].find((b) => nameOf(b) === 'Tester la connexion'), 'test').disabled");
  run("[..." + section + ".querySelectorAll('button')].find((b) => nameOf(b) === 'Tester la connexion').click();");
  wait(section + ".querySelector('.settings-outcome-ok')?.textContent === 'Connexion réussie — NetBox 4.1.3'", 15s);
  close_settings();

  run("button('Nouveau dossier').click();");
  wait("document.getElementById('name-dialog-input')");
  run("setValue(document.getElementById('name-dialog-input'), 'Labo'); button('Créer').click();");
  wait("all('.folder-name').some((e) => e.textContent === 'Labo')");
  run("folderRow('Labo').click();");
  add_connection("ssh", {{"Nom", "web"}, {"Hôte", "10.20.30.40"}, {"Identifiant", "root"}});
  add_connection("ssh", {{"Nom", "db"}, {"Hôte", "10.20.30.41"}, {"Identifiant", "root"}});
  wait("document.querySelector('.detail-autosave')?.textContent === 'Enregistré automatiquement'");
  wait("all('[data-conn-id]').length === 2");

  run("menuOn(folderRow('Labo')); button('Synchroniser vers NetBox…').click();");
  wait("document.querySelector('[role=dialog].netbox-modal')");
  wait("document.querySelectorAll('.netbox-item').length === 2", 20s);
  EXPECT_EQ(value("return document.querySelector('[role=dialog].netbox-modal').getAttribute('aria-label');"),
            "Synchroniser « Labo » vers NetBox");
  EXPECT_EQ(value("return all('.netbox-chip').map((c) => c.textContent);"), Json::array({"1 à créer", "1 à mettre à jour"}));
  Json rows = value("return all('.netbox-item').map((r) => [r.querySelector('.netbox-item-names').textContent, "
                    "r.querySelector('.netbox-item-address').textContent, r.querySelector('.netbox-badge').textContent]).sort();");
  EXPECT_EQ(rows, Json::array({Json::array({"db", "10.20.30.41/24", "Création"}),
                               Json::array({"web", "10.20.30.40/24", "Mise à jour"})}));
  EXPECT_EQ(value("return all('.netbox-note').map((c) => c.textContent);"),
            Json::array({"L'étiquette « halvex-remote » sera créée dans NetBox."}));
  EXPECT_EQ(value("return named('button', 'Synchroniser (2)')?.disabled;"), false);

  // Only reads reached NetBox.
  EXPECT_TRUE(netbox.audit().empty());
  for (const auto& r : netbox.http().requests()) EXPECT_EQ(r.method, "GET") << r.path;
  EXPECT_EQ(netbox.addresses().size(), 1u);
  run("button('Fermer').click();");
  wait("!document.querySelector('.netbox-modal')");
}

}  // namespace
