// Live synchronisation in the real window against our test sync server: the footer goes offline
// when the server stops and recovers when it returns, and a save on one device reaches the other
// device's window. Driven through WebKitWebDriver under a private Xvfb.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "e2e/vault_window.hpp"
#include "sync_server.hpp"

namespace {

using namespace std::chrono_literals;

class SyncWindowTest : public hz::e2e::VaultWindowTest {
 protected:
  void SetUp() override {
    VaultWindowTest::SetUp();
    server_.add_account("anne", "bon mot de passe");
  }
  void start_sync() { VaultWindowTest::start_sync(server_.url(), "anne", "bon mot de passe"); }

  hz::test::SyncTestServer server_;
};

TEST_F(SyncWindowTest, TheFooterGoesOfflineWhenTheServerStopsAndRecoversWhenItReturns) {
  start_sync();
  ASSERT_FALSE(HasFailure());
  server_.stop();
  wait("document.querySelector('.sidebar-footer .vault-status')?.getAttribute('aria-label')"
       ".startsWith('Hors ligne — ')", 15s);
  EXPECT_EQ(footer_text(), "Hors ligne — Connexion au serveur de synchronisation impossible");
  EXPECT_EQ(value("return document.querySelector('.vault-status-word').textContent;"), "Hors ligne");

  ASSERT_TRUE(server_.restart());
  wait_synchronised(15s);
  EXPECT_TRUE(footer_text().starts_with("Synchronisé")) << footer_text();
}

TEST_F(SyncWindowTest, ASaveOnOneDeviceShowsInTheOtherDevicesWindow) {
  // Device A: its own program, data folders and vault file, of the same master password.
  hz::e2e::AppSandbox sandbox_a;
  auto device_a = launch_other(sandbox_a);
  ASSERT_TRUE(device_a);
  in_window(device_a, [&] {
    open_fresh_vault((sandbox_a.root() / "labo-a.hxv").string());
    start_sync();
  });
  ASSERT_FALSE(HasFailure());
  // Device B (this test's window) joins and takes A's copy in.
  start_sync();
  wait("document.querySelectorAll('[data-conn-id]').length === 0");
  // What B showed on joining is gone before A saves.
  run("all('.toast-close').forEach((b) => b.click());");
  wait("!all('.toast-message').length");
  ASSERT_FALSE(HasFailure());

  in_window(device_a, [&] {
    run("button('Nouvelle connexion').click();");
    wait("document.getElementById('ed-name')");
    run("setValue(field('Nom'), 'bureau-a'); setValue(field('Hôte'), 'pc-a.lan');");
    wait("document.querySelector('.detail-autosave')?.textContent.includes('Enregistré automatiquement')");
  });
  wait("connRow('bureau-a').querySelector('.conn-endpoint').textContent === 'pc-a.lan:3389'", 10s);
  wait("all('.toast-message').some((e) => e.textContent === 'Coffre mis à jour depuis le serveur')", 5s);
  wait_synchronised(5s);

  // B took equal content: nothing goes back and forth.
  std::this_thread::sleep_for(1500ms);
  const auto puts = server_.count("PUT", "/api/v1/vault");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server_.count("PUT", "/api/v1/vault"), puts);
  in_window(device_a, [&] { EXPECT_TRUE(footer_text().starts_with("Synchronisé")) << footer_text(); });
}

}  // namespace
