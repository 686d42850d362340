#pragma once
// The program's real window driven through WebKitWebDriver under a private Xvfb, with the page
// helpers put in front of every script: find by accessible name or text, type as a user would
// (React listens to input events), open a context menu on an element. After a first failure the
// later steps return at once instead of waiting out their time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace hz::e2e {

extern const char* const kPageHelpers;

class PageTest : public ::testing::Test {
 protected:
  // What the suite needs on the machine; a suite may name fewer programs.
  static void start_display(const std::vector<std::string>& programs = {}) {
    display_ = programs.empty() ? VirtualDisplay::for_tests() : VirtualDisplay::for_tests(programs);
  }
  static void SetUpTestSuite() { start_display(); }
  static void TearDownTestSuite() { display_.reset(); }

  // Starts the program (HZ_APP_BINARY) in the sandbox and waits for its page.
  void launch(const std::string& app_binary);

  void run(const std::string& body);
  Json value(const std::string& body);
  // expr may use the page helpers.
  void wait(const std::string& expr, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void reload(const std::string& url);
  // Types the password on the unlock screen and submits it.
  void unlock_with(const std::string& password);

  Env display_env() const;
  int xdotool(const std::vector<std::string>& args);
  // Whether a visible window whose title matches the pattern is there (shown) or gone (!shown)
  // within the limit.
  bool wait_for_window(const std::string& title_pattern, bool shown, std::chrono::milliseconds limit);
  // Answers the native save dialog with a full path, as a user typing it would.
  void answer_save_dialog(const std::string& path, const std::string& title_pattern = "^Enregistrer$");
  // Answers the native folder dialog titled by the pattern with a typed path.
  void choose_in_dialog(const std::string& title_pattern, const std::string& path);

  // The RDP canvas pixel at a desktop position, as [r, g, b, a] (null without a canvas).
  Json canvas_pixel(int x, int y);
  // Whether the centre of the RDP canvas shows the colour within the limit; the last centre seen.
  bool wait_for_canvas_centre(const Json& rgba, std::chrono::milliseconds limit, Json* seen = nullptr);

  static inline std::unique_ptr<VirtualDisplay> display_;
  AppSandbox sandbox_;
  std::unique_ptr<WebDriverSession> app_;

 private:
  void type_into_dialog(const std::string& title_pattern, const std::string& path, bool folder);
};

}  // namespace hz::e2e
