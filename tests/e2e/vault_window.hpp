#pragma once
// A window whose fresh vault the core made, opened through the unlock screen, with the steps the
// settings dialog and the sidebar's sync footer take. Another window (a second device) is driven
// with the same steps through in_window().
#include <memory>
#include <string>

#include "e2e/page.hpp"

namespace hz::e2e {

class VaultWindowTest : public PageTest {
 protected:
  static void SetUpTestSuite() { start_display({"Xvfb", "WebKitWebDriver", "openbox"}); }
  void SetUp() override;

  // Creates a vault at path through the core, locks it, reloads and unlocks it as a user does.
  void open_fresh_vault(const std::string& path);
  void unlock();
  void open_settings();
  void close_settings();
  // In the open settings dialog: types the three sync fields, then turns sync on.
  void enable_sync(const std::string& url, const std::string& user, const std::string& password);
  // The sync state of the sidebar's footer, as its accessible name gives it ("Hors ligne — …").
  std::string footer_text();
  // Waits until the footer's short word reads "Synchronisé".
  void wait_synchronised(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Through the settings dialog: sync turned on with these values, then the footer synchronised.
  void start_sync(const std::string& url, const std::string& user, const std::string& password);

  // Runs the steps against another window, as if it were this test's own.
  template <class Steps>
  void in_window(std::unique_ptr<WebDriverSession>& other, Steps steps) {
    std::swap(app_, other);
    steps();
    std::swap(app_, other);
  }
  // A second program in its own sandbox on the same display.
  std::unique_ptr<WebDriverSession> launch_other(const AppSandbox& sandbox);

  static constexpr const char* kPassword = "mot de passe de test";
  std::string path_;
};

}  // namespace hz::e2e
