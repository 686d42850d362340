// The "Fichiers" view of an SSH tab in the real window against a real sshd (internal-sftp) on
// 127.0.0.1: listing of the home, new folder, rename and delete, a folder uploaded and downloaded
// back through the native dialogs (answered with xdotool) with progress shown, and a folder
// removed from another shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "e2e/page.hpp"
#include "sshd_fixture.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using hz::e2e::Json;
using namespace std::chrono_literals;

// Bytes that do not compress, so the transfer takes a little while.
std::string noise(std::size_t n, unsigned seed) {
  // The same size and seed give the same bytes, so a test can call this again to get the expected
  // content instead of keeping it.
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = gen();
    // Each draw fills eight bytes, lowest first; the second bound cuts the last draw when n is no
    // multiple of 8 (n = 12 takes four bytes of it).
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the caller goes on.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Each test gets its own sshd, system user and vault holding one SSH connection, and starts with
// the window unlocked on that connection's row. The tests work on both sides: they act in the
// page, then check the user's home directly on the disk, as the server runs on this machine.
class SftpBrowserWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() {
    // Without the sshd fixture no display is started, and SetUp() takes the missing display as its
    // sign to skip.
    if (hz::test::sshd_fixture_available()) start_display();
  }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "needs root, sshd, Xvfb, openbox, xdotool and WebKitWebDriver";
    auto server = hz::test::SshdServer::start();
    ASSERT_TRUE(server.ok()) << server.message();
    sshd_ = std::move(server.value());
    auto user = hz::test::TestUser::create("hzsftpui");
    ASSERT_TRUE(user.ok()) << user.message();
    user_ = std::move(user.value());
    launch(HZ_APP_BINARY);
    // A fatal assertion inside launch() leaves only launch(), so SetUp() has to stop by itself.
    if (HasFatalFailure()) return;

    const std::string at = "2026-01-01T00:00:00.000Z";
    // The id is what the page puts in data-conn-id, by which the row is found below. The password
    // is stored with the connection, since open_files() answers no prompt.
    Json conn = {{"id", "c-files"},
                 {"name", "fichiers"},
                 {"host", "127.0.0.1"},
                 {"port", sshd_->port()},
                 {"protocol", "ssh"},
                 {"username", user_->name()},
                 {"password", user_->password()},
                 {"folderId", nullptr},
                 {"tags", Json::array()},
                 {"os", "auto"},
                 {"display", {{"resolution", "fullscreen"}, {"colorDepth", 32}}},
                 {"redirections", {{"clipboard", false}, {"printers", false}, {"drives", false}}},
                 {"notes", ""},
                 {"createdAt", at},
                 {"modifiedAt", at}};
    const std::string path = (sandbox_.root() / "fichiers.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kMaster}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    // The payload of the new vault is kept and only its connections are replaced, so the other
    // fields stay as the app made them.
    Json payload = (*created)["ok"];
    payload["connections"] = Json::array({conn});
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << saved->dump();
    // Locked and reloaded so that the page starts afresh and gets the connection by unlocking the
    // saved vault, as it would for a user.
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    reload("zuvova://app/index.html");
    unlock_with(kMaster);
    wait("document.querySelector('.conn-row[data-conn-id=\"c-files\"]')", 20s);
  }

  // Opens the SSH tab and its "Fichiers" view, then waits for the home's listing.
  void open_files() {
    run("document.querySelector('.conn-row[data-conn-id=\"c-files\"]').dispatchEvent(new MouseEvent('dblclick', "
        "{bubbles: true}));");
    wait("named('.session-toolbar .segmented button', 'Fichiers')", 15s);
    run("named('.session-toolbar .segmented button', 'Fichiers').click();");
    // dump() turns the path into a quoted and escaped JavaScript string. The path matching the
    // home is the sign that the view is connected.
    wait("sbPath() === " + Json(user_->home().string()).dump(), 20s);
  }

  // Records every text the progress line shows, however short the transfer.
  void watch_progress() {
    // The previous observer is disconnected first: a test that calls this twice would otherwise
    // have two of them adding to the new list. Call it before the transfer is started, since
    // earlier texts are not recorded.
    run("window.__progress = []; window.__progressWatch?.disconnect();"
        "window.__progressWatch = new MutationObserver(() => {"
        "  const p = document.querySelector('.sftp-progress');"
        "  if (p) window.__progress.push(p.textContent);"
        "});"
        "window.__progressWatch.observe(document.body, {subtree: true, childList: true, characterData: true});");
  }

  void give_to_user(const fs::path& p) {
    // The colon with no group after it makes chown use the user's login group. Files written by
    // the test belong to the test's own account, and the user must own them to rename or delete
    // them over SFTP.
    hz::test::run_program({"/bin/chown", "-R", user_->name() + ":", p.string()});
  }

  static constexpr const char* kMaster = "maître-fichiers-7";
  // gtest builds a new fixture object for each test, so neither the server nor the user is shared
  // between tests.
  std::unique_ptr<hz::test::SshdServer> sshd_;
  std::unique_ptr<hz::test::TestUser> user_;
};

TEST_F(SftpBrowserWindowTest, HomeIsListedAndAFolderIsMadeRenamedAndDeleted) {
  const fs::path home = user_->home();
  // Put in place before the view opens, so the first listing already has them.
  write_bytes(home / "lisez-moi.txt", "bonjour\n");
  fs::create_directories(home / "archives");
  give_to_user(home);
  open_files();
  wait("sbRow('archives') && sbRow('lisez-moi.txt')");
  EXPECT_EQ(value("return sbRow('archives').className;"), "sftp-row is-dir");
  // "bonjour" and its line break make 8 bytes.
  EXPECT_EQ(value("return sbRow('lisez-moi.txt').querySelector('.sftp-size').textContent;"), "8 o");

  run("sbButton('Nouveau dossier').click();");
  wait("document.getElementById('name-dialog-input')");
  EXPECT_EQ(value("return document.getElementById('name-dialog-input').value;"), "nouveau-dossier");
  run("setValue(document.getElementById('name-dialog-input'), 'projets'); "
      "need(document.querySelector('.modal .btn-primary'), 'Créer').click();");
  wait("sbRow('projets')");
  EXPECT_TRUE(fs::is_directory(home / "projets"));

  run("need([...sbRow('projets').querySelectorAll('button')].find((b) => nameOf(b) === 'Renommer'), 'Renommer').click();");
  wait("document.getElementById('name-dialog-input')");
  // The spaces around the name are typed on purpose: the row and the folder on the disk must both
  // have it trimmed, with the inner space kept.
  run("setValue(document.getElementById('name-dialog-input'), '  projets 2026 '); "
      "need(document.querySelector('.modal .btn-primary'), 'Renommer').click();");
  wait("sbRow('projets 2026') && !sbRow('projets')");
  EXPECT_TRUE(fs::is_directory(home / "projets 2026"));

  // A file inside makes the folder non-empty, so deleting it has to remove the content too.
  write_bytes(home / "projets 2026" / "notes.txt", "x");
  give_to_user(home / "projets 2026");
  run("sbButton('Supprimer projets 2026').click();");
  wait("document.querySelector('.modal .btn-danger')");
  EXPECT_EQ(value("return document.querySelector('.modal .modal-desc').textContent;"),
            "« projets 2026 » et tout son contenu seront supprimés définitivement du serveur.");
  run("document.querySelector('.modal .btn-danger').click();");
  wait("!sbRow('projets 2026') && toastTexts().includes('« projets 2026 » supprimé')");
  EXPECT_FALSE(fs::exists(home / "projets 2026"));
  // The neighbour must survive, which shows that the deletion stayed within the chosen folder.
  EXPECT_TRUE(fs::exists(home / "lisez-moi.txt"));
}

TEST_F(SftpBrowserWindowTest, AFolderGoesUpAndComesBackWithProgressShown) {
  const fs::path local = sandbox_.root() / "envoi";
  // 24 MiB, enough for the progress line to be seen while the transfer runs.
  const std::string big = noise(24u << 20, 7);
  write_bytes(local / "gros.bin", big);
  write_bytes(local / "sous" / "petit.txt", "petit fichier\n");
  // An empty folder adds nothing to the count of 2 files in the messages, yet it must arrive on
  // both trips.
  fs::create_directories(local / "vide");
  open_files();
  watch_progress();

  run("sbButton('Envoyer un dossier…').click();");
  choose_in_dialog("^Envoyer un dossier$", local);
  wait("toastTexts().includes('« envoi » envoyé (2 fichiers)')", 60s);
  wait("sbRow('envoi')");
  const fs::path remote = user_->home() / "envoi";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 24 MiB strings on a difference.
  EXPECT_TRUE(hz::test::read_file(remote / "gros.bin") == big) << "the uploaded file differs";
  EXPECT_EQ(hz::test::read_file(remote / "sous" / "petit.txt"), "petit fichier\n");
  EXPECT_TRUE(fs::is_directory(remote / "vide"));
  Json seen = value("return window.__progress;");
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << "no progress shown";
  // One recorded text is enough, as long as it starts with the folder's name and gives the total
  // of 2 files.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Json& t) {
    return t.get<std::string>().find("envoi") == 0 && t.get<std::string>().find(" / 2 fichiers") != std::string::npos;
  })) << seen.dump();

  const fs::path back = sandbox_.root() / "retour";
  fs::create_directories(back);
  // Starts an empty list, so the texts of the upload cannot satisfy the check on the download.
  watch_progress();
  run("need([...sbRow('envoi').querySelectorAll('button')].find((b) => nameOf(b) === 'Télécharger'), "
           "'Télécharger').click();");
  // The wildcards stand in for the accented letters and the quotes of the title.
  choose_in_dialog("^T.*charger.*envoi.*dans", back);
  wait("toastTexts().includes('« envoi » téléchargé (2 fichiers)')", 60s);
  // The download makes a folder named envoi inside the chosen one; it does not pour the content
  // straight into it.
  EXPECT_TRUE(hz::test::read_file(back / "envoi" / "gros.bin") == big) << "the downloaded file differs";
  EXPECT_EQ(hz::test::read_file(back / "envoi" / "sous" / "petit.txt"), "petit fichier\n");
  EXPECT_TRUE(fs::is_directory(back / "envoi" / "vide"));
  seen = value("return window.__progress;");
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << "no progress shown";
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Json& t) {
    return t.get<std::string>().find(" / 2 fichiers") != std::string::npos;
  })) << seen.dump();
  // querySelector gives null once the line has left the page, and that arrives here as a JSON
  // null.
  EXPECT_EQ(value("return document.querySelector('.sftp-progress');"), nullptr);
}

TEST_F(SftpBrowserWindowTest, AFolderRemovedFromAnotherShellBringsTheViewToItsParent) {
  const fs::path home = user_->home();
  write_bytes(home / "passager" / "a.txt", "a");
  give_to_user(home);
  open_files();
  wait("sbRow('passager')");
  run("need(sbRow('passager').querySelector('.sftp-name'), 'passager').click();");
  wait("sbPath() === " + Json((home / "passager").string()).dump() + " && sbRow('a.txt')");
  // The clock starts before the removal, so the time taken to delete is included.
  const auto removed = std::chrono::steady_clock::now();
  fs::remove_all(home / "passager");
  // The wait allows 8 s while the check below allows 6 s: a refresh that is a little late then
  // fails with its measured time instead of a timeout.
  wait("sbPath() === " + Json(home.string()).dump() +
                " && toastTexts().includes('« passager » n\\'existe plus — retour au dossier parent')",
            8s);
  const auto took = std::chrono::steady_clock::now() - removed;
  EXPECT_LT(took, 6s) << "the periodic refresh comes every 5 s";
  EXPECT_FALSE(value("return !!sbRow('passager');").get<bool>());
}

// Files and a folder dragged from another window of the desktop land in the shown folder.
TEST_F(SftpBrowserWindowTest, FilesAndAFolderDroppedFromTheDesktopAreSent) {
  const fs::path local = sandbox_.root() / "bureau";
  write_bytes(local / "note.txt", "déposé\n");
  write_bytes(local / "album" / "photo.jpg", noise(300000, 3));
  open_files();
  // The source window offers one file and one folder in the same drag. Its process is held by this
  // variable until the test ends.
  auto source = hz::e2e::Process::spawn({HZ_DRAG_SOURCE_BINARY, (local / "note.txt").string(), (local / "album").string()},
                                        display_env());
  ASSERT_TRUE(source.ok()) << source.message();
  // --sync waits for the window to appear, so the move that follows finds it.
  ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", "^hz-drag-source$", "windowactivate", "--sync"}), 0);
  // The drag below uses fixed screen coordinates: with the source in the corner, (60, 60) falls on
  // it and (700, 450) on the browser.
  ASSERT_EQ(xdotool({"search", "--onlyvisible", "--name", "^hz-drag-source$", "windowmove", "--sync", "0", "0"}), 0);
  // Press on the source, move past the drag threshold and over the browser, release.
  auto dragged = hz::e2e::run_to_end({"xdotool", "mousemove", "--sync", "60", "60", "mousedown", "1", "sleep", "0.1",
                                      "mousemove", "80", "80", "sleep", "0.1", "mousemove", "300", "300", "sleep",
                                      "0.2", "mousemove", "700", "450", "sleep", "0.3", "mousemove", "710", "460",
                                      "sleep", "0.3", "mouseup", "1"},
                                     display_env(), 15s);
  ASSERT_TRUE(dragged.ok() && *dragged == 0);
  // The message counts what was dropped, not the files inside: note.txt and album make 2.
  wait("toastTexts().includes('2 éléments envoyés')", 30s);
  const fs::path home = user_->home();
  EXPECT_EQ(hz::test::read_file(home / "note.txt"), "déposé\n");
  EXPECT_TRUE(hz::test::read_file(home / "album" / "photo.jpg") == noise(300000, 3)) << "the dropped folder differs";
  // The rows show that the listing was refreshed after the drop, and the overlay must be gone
  // again.
  wait("sbRow('note.txt') && sbRow('album') && !document.querySelector('.sftp-drop-overlay')");
}

}  // namespace
