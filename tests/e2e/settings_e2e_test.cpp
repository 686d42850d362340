// The settings dialog in the real window against the real core: the theme switch repaints the
// window, a master password change is what the next unlock asks for, and the sync section against
// our test sync server (connection test, the switch that starts sync, a manual cycle). Driven
// through WebKitWebDriver under a private Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/vault_window.hpp"
#include "sync_server.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// Mean of the red, green and blue values over the whole picture.
double mean_brightness(const hz::e2e::Image& image) {
  std::uint64_t sum = 0;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (std::size_t i = 0; i < pixels; ++i) {
    sum += image.rgba[i * 4] + image.rgba[i * 4 + 1] + image.rgba[i * 4 + 2];
  }
  return pixels == 0 ? 0.0 : static_cast<double>(sum) / (3.0 * static_cast<double>(pixels));
}

class SettingsWindowTest : public hz::e2e::VaultWindowTest {
 protected:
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
  close_settings();
  run("button('Verrouiller').click();");
  wait("document.getElementById('unlock-password')", 15s);
  EXPECT_EQ(value("return document.documentElement.getAttribute('data-theme');"), "light");
  unlock();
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
  wait("all('.toast-message').some((e) => e.textContent === 'Mot de passe maître modifié')", 5s);

  close_settings();
  run("button('Verrouiller').click();");
  unlock_with(kPassword);
  wait("alertText() === 'Mot de passe incorrect'", 30s);
  EXPECT_EQ(value("return document.querySelector('aside.sidebar') === null;"), true);
  unlock_with(fresh);
  wait("document.querySelector('aside.sidebar')", 30s);
}

TEST_F(SettingsWindowTest, SyncTestThenTheSwitchStartsSyncAndSyncNowRunsACycle) {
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
  EXPECT_EQ(footer_text(), "Synchronisation désactivée");

  // The switch alone starts synchronisation: the vault reaches the server, the stream opens.
  enable_sync(server.url(), "anne", "bon mot de passe");
  wait_synchronised();
  wait("document.querySelector('[data-testid=settings-sync-state]').textContent.startsWith('Synchronisé')");
  EXPECT_EQ(server.count("PUT", "/api/v1/vault"), 1u);
  EXPECT_EQ(server.open_streams("anne"), 1u);
  ASSERT_FALSE(HasFailure());

  const std::size_t reads = server.count("GET", "/api/v1/vault");
  run("button('Synchroniser maintenant').click();");
  wait("button('Synchroniser maintenant') && !button('Synchroniser maintenant').disabled", 15s);
  EXPECT_EQ(server.count("GET", "/api/v1/vault"), reads + 1) << "one cycle reached the server";
  EXPECT_TRUE(footer_text().starts_with("Synchronisé")) << footer_text();
}

}  // namespace
