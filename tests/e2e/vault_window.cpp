/*
 * Drives the application's real window through WebDriver for tests that need an unlocked vault.
 * Setup has the core create the vault file, then locks it, reloads the page and goes through the
 * unlock screen, so a test starts with the sidebar shown. The steps click and type by running
 * scripts in the page, and they act on whatever session app_ holds, which lets in_window() point
 * them at a second device. Order matters for sync: enable_sync() needs the settings dialog already
 * open, and start_sync() chains opening, filling, closing and waiting.
 */
#include "e2e/vault_window.hpp"

namespace hz::e2e {

using namespace std::chrono_literals;

namespace {
constexpr const char* kFooter = "document.querySelector('.sidebar-footer .vault-status')";
constexpr const char* kFooterSuffix = " (ouvrir les paramètres)";
}  // namespace

void VaultWindowTest::SetUp() {
  // Skipping returns from SetUp(), so nothing below runs without a display.
  if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
  launch(HZ_APP_BINARY);
  // A fatal failure inside launch() leaves only launch() itself, so it is checked here before the
  // vault steps use app_.
  if (HasFatalFailure()) return;
  path_ = (sandbox_.root() / "labo.hxv").string();
  open_fresh_vault(path_);
}

void VaultWindowTest::open_fresh_vault(const std::string& path) {
  if (HasFailure()) return;
  auto created = app_->invoke("create_vault", {{"path", path}, {"password", kPassword}});
  ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
  // Locked so that the reload lands on the unlock screen, which unlock() needs.
  ASSERT_TRUE(app_->invoke("lock_vault").ok());
  auto url = app_->url();
  ASSERT_TRUE(url.ok());
  reload(*url);
  unlock();
}

void VaultWindowTest::unlock() {
  unlock_with(kPassword);
  wait("document.querySelector('aside.sidebar')", 20s);
}

void VaultWindowTest::open_settings() {
  run("button('Paramètres').click();");
  wait("document.querySelector('[role=dialog][aria-label=\"Paramètres\"]')");
}

void VaultWindowTest::close_settings() {
  run("button('Fermer les paramètres').click();");
  wait("!document.querySelector('[role=dialog][aria-label=\"Paramètres\"]')");
}

void VaultWindowTest::enable_sync(const std::string& url, const std::string& user, const std::string& password) {
  // Dumping each value as JSON gives a quoted, escaped JavaScript literal, so a quote or backslash
  // in a password cannot break the script.
  run("setValue(document.getElementById('settings-sync-url'), " + Json(url).dump() + ");"
      "setValue(document.getElementById('settings-sync-user'), " + Json(user).dump() + ");"
      "setValue(document.getElementById('settings-sync-password'), " + Json(password).dump() + ");");
  wait("document.getElementById('settings-sync-password').value === " + Json(password).dump());
  // The switch's track covers its input: a user clicks the track.
  run("document.querySelector('input[aria-label=\"Activer la synchronisation\"]').closest('label').click();");
  wait("document.querySelector('input[aria-label=\"Activer la synchronisation\"]').checked");
}

std::string VaultWindowTest::footer_text() {
  Json label = value(std::string("return ") + kFooter + "?.getAttribute('aria-label') ?? '';");
  std::string text = label.is_string() ? label.get<std::string>() : std::string();
  // A label without this ending is returned whole, and a missing footer gives an empty string.
  const std::string suffix = kFooterSuffix;
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
    text.resize(text.size() - suffix.size());
  return text;
}

void VaultWindowTest::wait_synchronised(std::chrono::milliseconds limit) {
  wait(std::string(kFooter) + "?.querySelector('.vault-status-word')?.textContent === 'Synchronisé'", limit);
}

void VaultWindowTest::start_sync(const std::string& url, const std::string& user, const std::string& password) {
  open_settings();
  enable_sync(url, user, password);
  close_settings();
  wait_synchronised();
}

std::unique_ptr<WebDriverSession> VaultWindowTest::launch_other(const AppSandbox& sandbox) {
  auto s = WebDriverSession::launch({HZ_APP_BINARY, {}, display_->name(), sandbox.env()});
  EXPECT_TRUE(s.ok()) << s.message();
  if (!s.ok()) return nullptr;
  auto other = std::move(s.value());
  // A failed wait marks the test as failed but still returns the session; null means the launch
  // itself failed.
  EXPECT_TRUE(other->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
  return other;
}

}  // namespace hz::e2e
