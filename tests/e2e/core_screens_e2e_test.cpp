// The unlock and creation screens and the deep-link proposal in the real window against the real
// core, driven through WebKitWebDriver under a private Xvfb (the native save dialog through xdotool).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/page.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// Sizes the string first and cuts it to gcount() afterwards, so a file shorter than n yields just
// its own bytes and one that cannot be opened yields an empty string.
std::string file_head(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

class CoreScreensTest : public hz::e2e::PageTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so launch is not reached without a display and the test body
    // does not run.
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool or WebKitWebDriver missing";
    launch(HZ_APP_BINARY);
  }
};

TEST_F(CoreScreensTest, CreateLockUnlockAndRefuseWrongPassword) {
  const std::string path = (sandbox_.root() / "coffre-e2e.hxv").string();
  // The click below needs a rendered page, so the test first waits for the text shown when no
  // vault has been recorded.
  wait("document.body.textContent.includes('Aucune base récente. Ouvrez une base existante ou créez-en une pour commencer.')",
       15s);

  run("button('Créer une base…').click();");
  // The save dialog lies outside the page's DOM, so no script can fill it. The password field
  // awaited next shows that the chosen path came back to the page.
  answer_save_dialog(path);
  wait("document.getElementById('create-password')", 15s);
  EXPECT_EQ(value("return document.querySelector('.modal .unlock-target-name').textContent;"), "coffre-e2e.hxv");

  // 'abc' has 3 characters, one below the minimum of 4, and both fields match, so the length alone
  // can be refused.
  run("setValue(document.getElementById('create-password'), 'abc');"
      "setValue(document.getElementById('create-confirm'), 'abc'); button('Créer').click();");
  wait("alertText() === 'Le mot de passe doit contenir au moins 4 caractères'");

  run("setValue(document.getElementById('create-password'), 'bonne phrase');"
      "setValue(document.getElementById('create-confirm'), 'bonne phrase'); button('Créer').click();");
  wait("document.getElementById('global-search')", 20s);
  // Reads the file itself: by the time the main layout shows, the vault must already be on disk
  // with its eight-byte header.
  EXPECT_EQ(file_head(path, 8), "HXVAULT1");

  // Ctrl+L outside any field locks; the core then offers the vault it recorded.
  run("document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'l', ctrlKey: true, bubbles: true }));");
  wait("document.getElementById('unlock-password')", 15s);
  EXPECT_EQ(value("return document.querySelector('.unlock-target-name').textContent;"), "coffre-e2e.hxv");
  // Goes through the bridge rather than the screens, so the core itself must refuse. The current
  // password is the right one, and the locked state must be reported even though the new password
  // "x" is short.
  auto locked = app_->invoke("change_master_password", {{"currentPassword", "bonne phrase"}, {"newPassword", "x"}});
  // ok() covers only the round trip: invoke wraps a rejected command as {err: ...}, so the refusal
  // is read from inside a successful result.
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked->value("err", ""), "la base est verrouillée");

  unlock_with("mauvaise phrase");
  wait("alertText() === 'Mot de passe incorrect'", 20s);
  // A refusal has to leave the typed text in the field and mark it, not clear it.
  EXPECT_EQ(value("return document.getElementById('unlock-password').value;"), "mauvaise phrase");
  EXPECT_EQ(value("return document.getElementById('unlock-password').classList.contains('input-error');"), true);

  unlock_with("bonne phrase");
  wait("document.getElementById('global-search')", 20s);
}

TEST_F(CoreScreensTest, SecondLaunchWithConnectLinkProposesAndAddsOnlyOnConfirm) {
  const std::string path = (sandbox_.root() / "liens.hxv").string();
  auto created = app_->invoke("create_vault", {{"path", path}, {"password", "phrase liens"}});
  ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
  ASSERT_TRUE(app_->invoke("lock_vault").ok());
  auto url = app_->url();
  ASSERT_TRUE(url.ok());
  // The page took no part in the create and lock calls made over the bridge; reloading makes it
  // start from the core's present state.
  reload(*url);
  unlock_with("phrase liens");
  wait("document.getElementById('global-search')", 20s);
  // Taken after the unlock, so that a write made by unlocking is not mistaken for one made by the
  // proposal. At most 1 << 20 = 1048576 bytes are compared.
  const std::string before = file_head(path, 1 << 20);

  std::vector<std::string> argv{HZ_APP_BINARY, "halvex-remote://connect?host=nouveau.lan&name=Nouveau%20serveur&protocol=ssh"};
  // The second process must end by itself with status 0 within the limit, while the proposal is
  // then looked for in the first window.
  auto second = hz::e2e::run_to_end(argv, display_env(), 15s);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(*second, 0);

  wait("document.querySelector('[role=dialog][aria-label=\"Nouvelle connexion proposée\"]')", 15s);
  std::string shown = value("return document.querySelector('.proposal-fields').textContent;");
  EXPECT_NE(shown.find("Nouveau serveur"), std::string::npos);
  EXPECT_NE(shown.find("nouveau.lan"), std::string::npos);
  // The link carries no port; 22 is the standard one for ssh and has to be filled in by the
  // proposal.
  EXPECT_NE(shown.find("22"), std::string::npos);
  // Nothing is listed or written while the proposal waits.
  EXPECT_EQ(value("return document.querySelectorAll('[data-conn-id]').length;"), 0);
  // Gives a late write time to reach the disk; an immediate comparison could pass merely by being
  // early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(file_head(path, 1 << 20), before);

  run("button('Ajouter la connexion').click();");
  wait("document.querySelectorAll('[data-conn-id]').length === 1");
  wait("document.body.textContent.includes('Ombix : nouvelle connexion préremplie — complétez les identifiants.')");

  // The record was saved: it is there after a lock and an unlock.
  run("document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'l', ctrlKey: true, bubbles: true }));");
  unlock_with("phrase liens");
  wait("document.querySelectorAll('[data-conn-id]').length === 1", 20s);
  EXPECT_EQ(value("return document.querySelector('[data-conn-id] .conn-name').textContent;"), "Nouveau serveur");
}

// The unlock screen and the empty main layout in both themes; the pictures are kept under
// $HZ_SCREENSHOTS when it is set.
TEST_F(CoreScreensTest, ThemesPaintTheUnlockScreenAndTheEmptyLayout) {
  const std::string path = (sandbox_.root() / "halvex.hxv").string();
  auto created = app_->invoke("create_vault", {{"path", path}, {"password", "phrase themes"}});
  ASSERT_TRUE(created.ok() && created->contains("ok"));
  // The content returned on creation becomes the base of the saves below, where only the theme
  // setting changes.
  Json payload = (*created)["ok"];
  ASSERT_TRUE(app_->invoke("lock_vault").ok());
  auto url = app_->url();
  ASSERT_TRUE(url.ok());

  // Returns void, as the ASSERT_ macros require; a failed one leaves this lambda, not the whole
  // test.
  auto shot = [&](const std::string& name, std::array<int, 3> bg) {
    wait("document.fonts.status === 'loaded'");
    std::this_thread::sleep_for(600ms);  // the entry animations
    // A loaded machine may hand over a frame painted before the theme: take the picture again, a few times.
    hz::Result<std::string> png = hz::make_error("aucune capture");
    hz::Result<hz::e2e::Image> img = hz::make_error("aucune capture");
    std::array<int, 3> corner{};
    for (int attempt = 0; attempt < 10; ++attempt) {
      png = app_->screenshot_png();
      ASSERT_TRUE(png.ok()) << png.message();
      img = hz::e2e::decode_png(*png);
      ASSERT_TRUE(img.ok()) << img.message();
      // Points at column 4 of row 4. Pixels are stored row by row in 4 bytes each, so with a width
      // of 1000 the offset is (4 * 1000 + 4) * 4 = 16016.
      const std::uint8_t* px = img->rgba.data() + (4 * img->width + 4) * 4;
      corner = {px[0], px[1], px[2]};
      // Eight colours rule out a blank frame and the corner confirms the theme. If ten attempts
      // fail, the checks after the loop report the last picture.
      if (hz::e2e::distinct_colours(*img) >= 8u && corner == bg) break;
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_GE(hz::e2e::distinct_colours(*img), 8u) << name;
    EXPECT_EQ(corner, bg) << name;
    // EXPECT_ failures do not return, so a picture with the wrong colours is saved too.
    if (const char* dir = std::getenv("HZ_SCREENSHOTS")) {
      std::filesystem::create_directories(dir);
      std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << *png;
    }
  };
  const std::array<int, 3> dark{0x0a, 0x0d, 0x13}, light{0xee, 0xf0, 0xf3};

  for (const char* theme : {"dark", "light"}) {
    const bool is_dark = std::string(theme) == "dark";
    // The vault is still closed on the unlock screen, so its theme comes from localStorage, and
    // the reload makes the page read it again.
    run(std::string("localStorage.setItem('halvex-remote.theme', '") + theme + "');");
    reload(*url);
    wait("document.getElementById('unlock-password')", 15s);
    wait(std::string("document.documentElement.dataset.theme === '") + theme + "'");
    shot(std::string("window-unlock-") + theme + ".png", is_dark ? dark : light);

    payload["settings"]["theme"] = theme;
    // Saving needs an open vault, hence the unlock before save_vault. The lock and reload that
    // follow make the layout come from the saved vault instead of the page's earlier state.
    unlock_with("phrase themes");
    wait("document.getElementById('global-search')", 20s);
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << (saved.ok() ? saved->dump() : saved.message());
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    reload(*url);
    unlock_with("phrase themes");
    wait("document.getElementById('global-search')", 20s);
    wait(std::string("document.documentElement.dataset.theme === '") + theme + "'");
    shot(std::string("window-main-") + theme + ".png", is_dark ? dark : light);
    // Leaves the vault locked, because the next theme starts by waiting for the unlock screen.
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
  }
}

}  // namespace
