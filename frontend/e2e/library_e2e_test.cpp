// The connection library in the real window against the real core: folders, connections, lock
// and unlock. Driven through WebKitWebDriver under a private Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/harness.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// Page helpers put in front of every script: find by accessible name or text, type as a user
// would (React listens to input events), open a context menu on an element.
const char* const kHelpers = R"JS(
const all = (sel) => [...document.querySelectorAll(sel)];
const nameOf = (e) => (e.getAttribute('aria-label') || e.textContent || '').trim();
const named = (sel, name) => all(sel).find((e) => nameOf(e) === name);
const need = (e, what) => { if (!e) throw new Error('introuvable : ' + what); return e; };
const button = (name) => need(named('button,[role=menuitem]', name), name);
const field = (label) => {
  const l = all('label').find((x) => x.textContent.trim().startsWith(label));
  return need(l && (document.getElementById(l.htmlFor) || l.querySelector('input,select,textarea')) ||
              all('input,select,textarea').find((e) => e.getAttribute('aria-label') === label), label);
};
const setValue = (el, v) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
};
const menuOn = (el) => {
  const r = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 8, clientY: r.top + 8 }));
};
const folderRow = (name) => need(all('[data-folder-drop]').find((r) => r.querySelector('.folder-name')?.textContent === name), name);
const connRow = (name) => need(all('[data-conn-id]').find((r) => r.querySelector('.conn-name')?.textContent === name), name);
)JS";

// Each test gets a fresh fixture object, hence its own sandbox, application process and vault;
// only the virtual display is shared by the suite. SetUp leaves the window unlocked on an empty
// vault, and the tests then act through run(), wait() and value().
class LibraryWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = hz::e2e::VirtualDisplay::for_tests({"Xvfb", "WebKitWebDriver", "openbox"});
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    // Without a display the test is skipped rather than failed, so machines lacking these tools
    // still pass.
    if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
    auto s = hz::e2e::WebDriverSession::launch({HZ_APP_BINARY, {}, display_->name(), sandbox_.env()});
    ASSERT_TRUE(s.ok()) << s.message();
    app_ = std::move(s.value());
    // invoke() below goes through the page, so the bridge object must exist and loading must be
    // complete first.
    ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
    // A fresh vault made by the core, then opened through the unlock screen.
    path_ = (sandbox_.root() / "labo.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path_}, {"password", kPassword}});
    // Two layers are checked: the call itself must succeed, and the core's answer must carry an
    // "ok" member.
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    // Navigating to the current address reloads the page, so the interface starts afresh with the
    // vault already locked.
    auto url = app_->url();
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(app_->navigate(*url).ok());
    unlock();
  }

  // After a first failure the later steps would only wait out their time-outs.
  void run(const std::string& body) {
    // A fatal assertion inside a helper returns from that helper only, and the test body carries
    // on. This guard, repeated in value() and wait(), turns the remaining steps into no-ops.
    if (HasFailure()) return;
    auto r = app_->execute(std::string(kHelpers) + body);
    ASSERT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
  }
  // The body needs its own return statement. A non-void function cannot use ASSERT, so a failure
  // is recorded with EXPECT and a null Json comes back.
  Json value(const std::string& body) {
    if (HasFailure()) return Json();
    auto r = app_->execute(std::string(kHelpers) + body);
    EXPECT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
    return r.ok() ? *r : Json();
  }
  // Unlike run() and value(), the expression is sent without kHelpers, so it must use plain DOM
  // calls; button() or connRow() would be undefined here.
  void wait(const std::string& expr, std::chrono::milliseconds limit = 10s) {
    if (HasFailure()) return;
    auto s = app_->wait_for(expr, limit);
    ASSERT_TRUE(s.ok()) << s.message() << "\nwaiting for: " << expr;
  }

  void unlock() {
    wait("document.getElementById('unlock-password')", 15s);
    // The password is pasted into a single-quoted script string, so kPassword must hold no quote
    // or backslash.
    run("setValue(document.getElementById('unlock-password'), '" + std::string(kPassword) +
        "'); document.querySelector('.unlock-submit').click();");
    wait("document.querySelector('aside.sidebar')", 20s);
  }
  // Locks through the sidebar button, then opens the vault again from the unlock screen.
  void lock_and_unlock() {
    run("button('Verrouiller').click();");
    unlock();
  }

  static constexpr const char* kPassword = "mot de passe de test";
  static inline std::unique_ptr<hz::e2e::VirtualDisplay> display_;
  // Members are destroyed in reverse order, so the session in app_ ends before the sandbox it runs
  // in goes away.
  hz::e2e::AppSandbox sandbox_;
  std::unique_ptr<hz::e2e::WebDriverSession> app_;
  std::string path_;
};

TEST_F(LibraryWindowTest, NestedFolderLifeSurvivesLockAndUnlock) {
  run("button('Nouveau dossier').click();");
  wait("document.getElementById('name-dialog-input')");
  run("setValue(document.getElementById('name-dialog-input'), 'Serveurs'); button('Créer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Serveurs')");
  run("button('Nouveau sous-dossier dans Serveurs').click();");
  wait("document.getElementById('name-dialog-input')");
  run("setValue(document.getElementById('name-dialog-input'), 'Web'); button('Créer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Web')");

  // button() looks once and throws if nothing matches, so the context menu must already be in the
  // page when menuOn() returns.
  run("menuOn(folderRow('Web')); button('Renommer').click();");
  wait("document.getElementById('name-dialog-input')");
  // button() would take the first element of that name anywhere in the page; the .modal selector
  // pins the dialog's own confirm button.
  run("setValue(document.getElementById('name-dialog-input'), 'Web prod'); "
      "need(document.querySelector('.modal .btn-primary'), 'Renommer').click();");
  wait("[...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Web prod')");

  // folderRow() matches the exact name, so this works only once the wait above has seen the
  // rename.
  run("menuOn(folderRow('Web prod')); button('Couleur…').click();");
  wait("document.querySelector('.color-swatch')");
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
  // Three drop rows are one leading row, skipped by slice(1) below, plus Serveurs and Web prod. A
  // Jetable that came back after unlocking would make four.
  wait("document.querySelectorAll('[data-folder-drop]').length === 3");
  Json tree = value(
      "return all('[data-folder-drop]').slice(1).map((r) => ({name: r.querySelector('.folder-name').textContent, "
      "indent: r.style.paddingLeft, color: r.querySelector('.folder-icon').style.color}));");
  // Fatal, so the indexing below never reaches past the rows returned.
  ASSERT_EQ(tree.size(), 2u) << tree.dump();
  EXPECT_EQ(tree[0]["name"], "Serveurs");
  EXPECT_EQ(tree[0]["indent"], "10px");
  EXPECT_EQ(tree[1]["name"], "Web prod");
  // One level of nesting adds 16px to the parent's 10px, which shows that Web prod is still inside
  // Serveurs.
  EXPECT_EQ(tree[1]["indent"], "26px");
  // The browser reports an inline colour in rgb() form whatever notation set it; this is the one
  // picked as Vert.
  EXPECT_EQ(tree[1]["color"], "rgb(63, 191, 127)");
}

TEST_F(LibraryWindowTest, ConnectionsSurviveEditsDeletionUndoAndLock) {
  // An RDP entry: the list's "+" makes one and opens its editor.
  run("button('Nouvelle connexion').click();");
  wait("document.getElementById('ed-name')");
  run("setValue(field('Nom'), 'bureau'); setValue(field('Hôte'), 'pc.lan');");
  wait("document.querySelector('.detail-autosave')?.textContent.includes('Enregistré automatiquement')");

  // An SSH entry: the protocol change moves the port to 22.
  run("button('Nouvelle connexion').click();");
  // Until the title changes, the editor may still show bureau, and the next script would overwrite
  // that entry.
  wait("document.querySelector('.detail-title')?.textContent === 'Nouvelle connexion'");
  run("setValue(field('Protocole'), 'ssh');");
  wait("document.getElementById('ed-port').value === '22'");
  run("setValue(field('Nom'), 'web'); setValue(field('Hôte'), 'web.lan'); setValue(field('Identifiant'), 'root');");
  wait("document.querySelector('.detail-title')?.textContent === 'web'", 5s);

  // Edit the first one and leave it at once: the change is saved when the editor goes away.
  run("connRow('bureau').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'bureau'");
  // Both actions share one script, so no autosave can be awaited between them; the value is
  // checked after unlocking.
  run("setValue(field('Identifiant'), 'admin'); connRow('web').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'web'");

  // Delete one and undo from the notification.
  run("button('Supprimer web').click();");
  wait("[...document.querySelectorAll('.conn-name')].every((e) => e.textContent !== 'web')");
  wait("document.querySelector('.btn-toast-action')");
  run("document.querySelector('.btn-toast-action').click();");
  wait("[...document.querySelectorAll('.conn-name')].some((e) => e.textContent === 'web')");

  // Lock right after typing: the edit is kept.
  run("connRow('web').click();");
  wait("document.querySelector('.detail-title')?.textContent === 'web'");
  run("setValue(field('Commentaires (Markdown)'), 'note **importante**');");
  lock_and_unlock();

  // Exactly two rows means the undo brought web back once, without a duplicate.
  wait("document.querySelectorAll('[data-conn-id]').length === 2");
  // Sorting makes the comparison independent of the order of the list.
  Json rows = value("return all('[data-conn-id]').map((r) => r.querySelector('.conn-name').textContent + ' ' + "
                    "r.querySelector('.conn-endpoint').textContent).sort();");
  // No step typed a port: 3389 comes with the new RDP entry, 22 with the switch to SSH.
  EXPECT_EQ(rows, Json::array({"bureau pc.lan:3389", "web web.lan:22"}));
  run("connRow('bureau').click();");
  wait("document.getElementById('ed-user')");
  EXPECT_EQ(value("return field('Identifiant').value;"), "admin");
  run("connRow('web').click();");
  // Both entries have the same fields, so reading before the title changes could return bureau's
  // admin.
  wait("document.querySelector('.detail-title')?.textContent === 'web'");
  EXPECT_EQ(value("return field('Identifiant').value;"), "root");
  // A strong element with this text shows that the note typed just before locking was kept and
  // rendered as Markdown. If it is absent, the script returns null and the comparison fails.
  EXPECT_EQ(value("return document.querySelector('.md strong')?.textContent ?? null;"), "importante");
}

}  // namespace
