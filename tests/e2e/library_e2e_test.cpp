// The connection library in the real window against the real core: folders, connections, lock
// and unlock. Driven through WebKitWebDriver under a private Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/page.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// Takes the library through two stories, the life of nested folders and the life of connections,
// both ending with a lock and unlock so that the last checks read what the vault kept. SetUp has
// the core create a vault, locks it and loads the page again, so that it opens through the unlock
// screen. The tests then alternate page scripts with waits for their visible effect, and leave a
// wait out where an edit must survive being interrupted.
class LibraryWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() { start_display({"Xvfb", "WebKitWebDriver", "openbox"}); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
    launch(HZ_APP_BINARY);
    // A fatal assertion inside launch only returns from launch, so without this check SetUp would
    // go on to use app_ after a failed start.
    if (HasFatalFailure()) return;
    // A fresh vault made by the core, then opened through the unlock screen.
    path_ = (sandbox_.root() / "labo.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path_}, {"password", kPassword}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    // Navigating to the page's own address reloads it, so it starts afresh with the vault already
    // created and locked.
    auto url = app_->url();
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(app_->navigate(*url).ok());
    unlock();
  }

  // The sidebar shows that the library has replaced the unlock screen; the steps that follow need
  // it.
  void unlock() {
    unlock_with(kPassword);
    wait("document.querySelector('aside.sidebar')", 20s);
  }
  // Locks through the sidebar button, then opens the vault again from the unlock screen.
  void lock_and_unlock() {
    run("button('Verrouiller').click();");
    unlock();
  }

  static constexpr const char* kPassword = "mot de passe de test";
  std::string path_;
};

// Two folders remain at the end, Serveurs and, inside it, Web prod; Jetable is created only to be
// deleted.
TEST_F(LibraryWindowTest, NestedFolderLifeSurvivesLockAndUnlock) {
  run("button('Nouveau dossier').click();");
  wait("document.getElementById('name-dialog-input')");
  run("setValue(document.getElementById('name-dialog-input'), 'Serveurs'); button('Créer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Serveurs')");
  run("button('Nouveau sous-dossier dans Serveurs').click();");
  wait("document.getElementById('name-dialog-input')");
  run("setValue(document.getElementById('name-dialog-input'), 'Web'); button('Créer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Web')");

  run("menuOn(folderRow('Web')); button('Renommer').click();");
  wait("document.getElementById('name-dialog-input')");
  // The confirm button is found by its class inside the dialog, since the menu entry clicked just
  // before carries the same label.
  run("setValue(document.getElementById('name-dialog-input'), 'Web prod'); "
      "need(document.querySelector('.modal .btn-primary'), 'Renommer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Web prod')");

  run("menuOn(folderRow('Web prod')); button('Couleur…').click();");
  wait("document.querySelector('.color-swatch')");
  // No wait follows the choice of colour; it is checked only after the unlock, so it must have
  // been saved as well as drawn.
  run("button('Vert').click();");

  run("button('Nouveau sous-dossier dans Web prod').click();");
  wait("document.getElementById('name-dialog-input')");
  run("setValue(document.getElementById('name-dialog-input'), 'Jetable'); button('Créer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Jetable')");
  run("menuOn(folderRow('Jetable')); button('Supprimer le dossier et son contenu').click();");
  wait("document.querySelector('.modal .btn-danger')");
  EXPECT_EQ(value("return document.querySelector('.modal .modal-desc').textContent;"),
            "« Jetable », ainsi que ses sous-dossiers, seront supprimés définitivement.");
  run("document.querySelector('.modal .btn-danger').click();");
  wait("![...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Jetable')");

  lock_and_unlock();
  // Three drop targets are the two remaining folders and one row ahead of them, which slice(1)
  // leaves out below. Had Jetable come back, there would be four.
  wait("document.querySelectorAll('[data-folder-drop]').length === 3");
  Json tree = value(
      "return all('[data-folder-drop]').slice(1).map((r) => ({name: r.querySelector('.folder-name').textContent, "
      "indent: r.style.paddingLeft, color: r.querySelector('.folder-icon').style.color}));");
  ASSERT_EQ(tree.size(), 2u) << tree.dump();
  EXPECT_EQ(tree[0]["name"], "Serveurs");
  EXPECT_EQ(tree[0]["indent"], "10px");
  EXPECT_EQ(tree[1]["name"], "Web prod");
  // The 16px beyond its parent's 10px is how the test sees that Web prod is still nested in
  // Serveurs.
  EXPECT_EQ(tree[1]["indent"], "26px");
  EXPECT_EQ(tree[1]["color"], "rgb(63, 191, 127)");
}

TEST_F(LibraryWindowTest, ConnectionsSurviveEditsDeletionUndoAndLock) {
  // An RDP entry: the list's "+" makes one and opens its editor.
  run("button('Nouvelle connexion').click();");
  wait("document.getElementById('ed-name')");
  run("setValue(field('Nom'), 'bureau'); setValue(field('Hôte'), 'pc.lan');");
  // Waits for the first entry's autosave before a second one takes over the editor.
  wait("document.querySelector('.detail-autosave')?.textContent.includes('Enregistré automatiquement')");

  // An SSH entry: the protocol change moves the port to 22.
  run("button('Nouvelle connexion').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'Nouvelle connexion'");
  run("setValue(field('Protocole'), 'ssh');");
  wait("document.getElementById('ed-port').value === '22'");
  run("setValue(field('Nom'), 'web'); setValue(field('Hôte'), 'web.lan'); setValue(field('Identifiant'), 'root');");
  wait("document.querySelector('.detail-title')?.textContent === 'web'", 5s);

  // Edit the first one and leave it at once: the change is saved when the editor goes away.
  run("connRow('bureau').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'bureau'");
  // The edit and the move to another row run in one script, leaving no wait for the autosave in
  // between. The value is read back after the unlock.
  run("setValue(field('Identifiant'), 'admin'); connRow('web').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'web'");

  // Delete one and undo from the notification.
  run("button('Supprimer web').click();");
  // every, not some: the name must be gone from all rows before the undo, or the wait for its
  // return would pass at once.
  wait("[...document.querySelectorAll('.conn-name')].every((e) => e.textContent !== 'web')");
  wait("document.querySelector('.btn-toast-action')");
  run("document.querySelector('.btn-toast-action').click();");
  wait("[...document.querySelectorAll('.conn-name')].some((e) => e.textContent === 'web')");

  // Lock right after typing: the edit is kept.
  run("connRow('web').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'web'");
  // Locking follows with no wait for the autosave, so the note survives only if locking keeps the
  // pending edit.
  run("setValue(field('Commentaires (Markdown)'), 'note **importante**');");
  lock_and_unlock();

  // Exactly two rows: the undo restored the deleted entry without duplicating it.
  wait("document.querySelectorAll('[data-conn-id]').length === 2");
  Json rows = value("return all('[data-conn-id]').map((r) => r.querySelector('.conn-name').textContent + ' ' + "
                    "r.querySelector('.conn-endpoint').textContent).sort();");
  // Sorting makes the check independent of the list's order. Neither port was typed: 3389 came
  // with the new entry and 22 with the change of protocol.
  EXPECT_EQ(rows, Json::array({"bureau pc.lan:3389", "web web.lan:22"}));
  run("connRow('bureau').click();");
  wait("document.getElementById('ed-user')");
  EXPECT_EQ(value("return field('Identifiant').value;"), "admin");
  run("connRow('web').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'web'");
  EXPECT_EQ(value("return field('Identifiant').value;"), "root");
  // The strong element shows both that the note was kept and that its ** marks were rendered as
  // Markdown.
  EXPECT_EQ(value("return document.querySelector('.md strong')?.textContent ?? null;"), "importante");
}

}  // namespace
