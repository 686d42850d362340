// The settings dialog in the real window against the real core: sync set up against our test
// sync server, the theme switch repaints the window, and a master password change is what the
// next unlock asks for. Driven through
// WebKitWebDriver under a private Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/harness.hpp"
#include "sync_server.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

const char* const kHelpers = R"JS(
const all = (sel) => [...document.querySelectorAll(sel)];
const nameOf = (e) => (e.getAttribute('aria-label') || e.textContent || '').trim();
const named = (sel, name) => all(sel).find((e) => nameOf(e) === name);
const need = (e, what) => { if (!e) throw new Error('introuvable : ' + what); return e; };
const button = (name) => need(named('button', name), name);
const setValue = (el, v) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const toastShown = (text) => all('.toast-message').some((e) => e.textContent === text);
)JS";

// Mean of the red, green and blue values over the whole picture.
double mean_brightness(const hz::e2e::Image& image) {
  std::uint64_t sum = 0;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (std::size_t i = 0; i < pixels; ++i) {
    sum += image.rgba[i * 4] + image.rgba[i * 4 + 1] + image.rgba[i * 4 + 2];
  }
  return pixels == 0 ? 0.0 : static_cast<double>(sum) / (3.0 * static_cast<double>(pixels));
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = hz::e2e::VirtualDisplay::for_tests({"Xvfb", "WebKitWebDriver", "openbox"});
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb, openbox or WebKitWebDriver missing";
    auto s = hz::e2e::WebDriverSession::launch({HZ_APP_BINARY, {}, display_->name(), sandbox_.env()});
    ASSERT_TRUE(s.ok()) << s.message();
    app_ = std::move(s.value());
    ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
    path_ = (sandbox_.root() / "labo.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path_}, {"password", kPassword}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    auto url = app_->url();
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(app_->navigate(*url).ok());
    unlock(kPassword);
    wait("document.querySelector('aside.sidebar')", 20s);
  }

  void run(const std::string& body) {
    if (HasFailure()) return;
    auto r = app_->execute(std::string(kHelpers) + body);
    ASSERT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
  }
  Json value(const std::string& body) {
    if (HasFailure()) return Json();
    auto r = app_->execute(std::string(kHelpers) + body);
    EXPECT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
    return r.ok() ? *r : Json();
  }
  void wait(const std::string& expr, std::chrono::milliseconds limit = 10s) {
    if (HasFailure()) return;
    auto s = app_->wait_for("(() => {" + std::string(kHelpers) + "return " + expr + ";})()", limit);
    ASSERT_TRUE(s.ok()) << s.message() << "\nwaiting for: " << expr;
  }
  void unlock(const std::string& password) {
    wait("document.getElementById('unlock-password')", 15s);
    run("setValue(document.getElementById('unlock-password'), " + Json(password).dump() +
        "); document.querySelector('.unlock-submit').click();");
  }
  void open_settings() {
    run("button('Paramètres').click();");
    wait("document.querySelector('[role=dialog][aria-label=\"Paramètres\"]')");
  }
  // The window's picture once the page has painted the wanted theme; kept beside the build.
  hz::e2e::Image picture(const std::string& keep_as) {
    if (HasFailure()) return {};
    std::this_thread::sleep_for(300ms);  // let the repaint reach the screen
    auto png = app_->screenshot_png();
    EXPECT_TRUE(png.ok()) << png.message();
    if (!png.ok()) return {};
    std::ofstream(std::string(HZ_BINARY_DIR) + "/" + keep_as, std::ios::binary) << *png;
    auto decoded = hz::e2e::decode_png(*png);
    EXPECT_TRUE(decoded.ok()) << decoded.message();
    return decoded.ok() ? std::move(decoded.value()) : hz::e2e::Image{};
  }

  static constexpr const char* kPassword = "mot de passe de test";
  static inline std::unique_ptr<hz::e2e::VirtualDisplay> display_;
  hz::e2e::AppSandbox sandbox_;
  std::unique_ptr<hz::e2e::WebDriverSession> app_;
  std::string path_;
};

TEST_F(SettingsWindowTest, ThemeSwitchRepaintsTheWindowAndIsKeptForTheUnlockScreen) {
  open_settings();
  run("button('Sombre').click();");
  wait("document.documentElement.getAttribute('data-theme') === 'dark'");
  hz::e2e::Image dark = picture("settings_theme_dark.png");

  run("button('Clair').click();");
  wait("document.documentElement.getAttribute('data-theme') === 'light'");
  wait("button('Clair').getAttribute('aria-pressed') === 'true'");
  hz::e2e::Image light = picture("settings_theme_light.png");
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(mean_brightness(light), mean_brightness(dark) + 40.0)
      << "dark " << mean_brightness(dark) << ", light " << mean_brightness(light);

  // Saved in the vault and remembered for the unlock screen.
  run("button('Fermer les paramètres').click(); button('Verrouiller').click();");
  wait("document.getElementById('unlock-password')", 15s);
  EXPECT_EQ(value("return document.documentElement.getAttribute('data-theme');"), "light");
  unlock(kPassword);
  wait("document.querySelector('aside.sidebar')", 20s);
  open_settings();
  EXPECT_EQ(value("return button('Clair').getAttribute('aria-pressed');"), "true");
}

TEST_F(SettingsWindowTest, ChangedMasterPasswordUnlocksAndTheOldOneIsRefused) {
  const std::string fresh = "nouveau mot de passe";
  open_settings();
  run("button('Changer le mot de passe maître…').click();");
  wait("document.getElementById('settings-pw-current')");
  run("setValue(document.getElementById('settings-pw-current'), " + Json(kPassword).dump() + ");"
      "setValue(document.getElementById('settings-pw-new'), " + Json(fresh).dump() + ");"
      "setValue(document.getElementById('settings-pw-confirm'), " + Json(fresh).dump() + ");");
  wait("!button('Changer').disabled");
  run("button('Changer').click();");
  wait("!document.getElementById('settings-pw-current')", 30s);
  wait("toastShown('Mot de passe maître modifié')", 5s);

  run("button('Fermer les paramètres').click(); button('Verrouiller').click();");
  unlock(kPassword);
  wait("document.querySelector('.unlock-screen [role=alert], [role=alert]')?.textContent === 'Mot de passe incorrect'",
       30s);
  EXPECT_EQ(value("return document.querySelector('aside.sidebar') === null;"), true);
  unlock(fresh);
  wait("document.querySelector('aside.sidebar')", 30s);
}

TEST_F(SettingsWindowTest, SyncTestReportsSuccessThenRefusalAndSyncNowRunsACycle) {
  hz::test::SyncTestServer server;
  server.add_account("anne", "bon mot de passe");
  open_settings();
  run("setValue(document.getElementById('settings-sync-url'), " + Json(server.url()).dump() + ");"
      "setValue(document.getElementById('settings-sync-user'), 'anne');"
      "setValue(document.getElementById('settings-sync-password'), 'bon mot de passe');");
  wait("!button('Tester la connexion').disabled");
  run("button('Tester la connexion').click();");
  wait("all('.settings-outcome-ok').some((e) => e.textContent === 'Connexion réussie')", 15s);

  run("setValue(document.getElementById('settings-sync-password'), 'mauvais');");
  wait("!button('Tester la connexion').disabled");
  run("button('Tester la connexion').click();");
  wait("all('.settings-outcome-error').some((e) => e.textContent === 'Identifiants refusés')", 15s);
  EXPECT_EQ(server.count("GET", "/api/v1/vault"), 0u) << "a test reads no vault";

  run("setValue(document.getElementById('settings-sync-password'), 'bon mot de passe');");
  wait("document.getElementById('settings-sync-password').value === 'bon mot de passe'");
  run("document.querySelector('input[aria-label=\"Activer la synchronisation\"]').click();");
  wait("document.querySelector('[data-testid=settings-sync-state]')");
  wait("document.querySelector('input[aria-label=\"Activer la synchronisation\"]').checked");
  // The unlock starts synchronisation with the saved settings.
  run("button('Fermer les paramètres').click(); button('Verrouiller').click();");
  unlock(kPassword);
  wait("document.querySelector('aside.sidebar')", 20s);
  open_settings();
  ASSERT_FALSE(HasFailure());

  std::this_thread::sleep_for(1s);  // what the unlock started is over
  const std::size_t reads = server.count("GET", "/api/v1/vault");
  run("button('Synchroniser maintenant').click();");
  wait("button('Synchroniser maintenant') && !button('Synchroniser maintenant').disabled", 15s);
  EXPECT_GT(server.count("GET", "/api/v1/vault"), reads) << "no cycle reached the server";
}

}  // namespace
