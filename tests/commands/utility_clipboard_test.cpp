// Clipboard text through the dispatcher on a private X server, checked with xclip.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "common/random.hpp"
#include "support/processes.hpp"
#include "support/dispatch_rig.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

// One X server serves the whole suite; SetUpTestSuite creates it and TearDownTestSuite deletes it.
test::Xvfb* g_x = nullptr;

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving early keeps ready_ false, and SetUp then skips each test instead of failing it.
    if (!test::on_path("Xvfb") || !test::on_path("xclip")) return;
    g_x = new test::Xvfb("640x480x24");
    if (!g_x->ok()) return;
    // GTK picks its display when it is initialised, so DISPLAY must be set first.
    setenv("DISPLAY", g_x->display().c_str(), 1);
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete g_x;
    g_x = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no Xvfb, xclip or GTK display";
  }
  Answer call(std::string name, Json args = Json::object()) { return rig_.call(d_, std::move(name), std::move(args)); }

  // Runs xclip while this thread keeps serving the X selection it owns.
  std::optional<std::string> xclip_read(const std::string& target = "UTF8_STRING") {
    // The owner of an X selection must answer requests for it, so waiting here without running the
    // main context would leave xclip without its data. out is written before done is set and read
    // after the join.
    std::atomic<bool> done{false};
    std::optional<std::string> out;
    std::thread t([&] {
      out = test::run_output("xclip -o -selection clipboard -t " + target + " 2>/dev/null");
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.join();
    return out;
  }
  // Hands the clipboard to xclip (it keeps serving in the background until another owner comes).
  void xclip_own(const fs::path& file, const std::string& target) {
    // xclip stays alive in the background to serve the selection. With its output sent to
    // /dev/null it does not hold open the pipe that run_output reads.
    ASSERT_TRUE(test::run_output("xclip -i -selection clipboard -t " + target + " " + file.string() +
                                 " >/dev/null 2>&1")
                    .has_value());
    // Ownership may change a little after the command returns, so the offered targets are polled
    // until the wanted one is listed.
    ASSERT_TRUE(test::wait_until([&] {
      auto targets = test::run_output("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
      return targets && targets->find(target) != std::string::npos;
    }));
  }

  static inline bool ready_ = false;
  test::DispatchRig rig_;
  // Members are built in declaration order, so rig_ must stay above d_, which is given its states,
  // runtime and app.
  Dispatcher d_{rig_.states, rig_.runtime, rig_.app, command_table()};
};

TEST_F(Clipboard, WrittenTextReachesOtherPrograms) {
  const std::string text = "ssh-ed25519 AAAA clé ✓\nsecond line";
  Answer w = call("clipboard_write_text", Json{{"text", text}});
  ASSERT_TRUE(w.ok()) << w.message();
  EXPECT_EQ(*w, Json(nullptr));
  EXPECT_EQ(xclip_read(), text);
  Answer r = call("clipboard_read_text");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Json(text));
}

TEST_F(Clipboard, EmptyTextIsStillText) {
  ASSERT_TRUE(call("clipboard_write_text", Json{{"text", ""}}).ok());
  Answer r = call("clipboard_read_text");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, Json(""));
  // An empty string here differs from nullopt: the read must succeed and yield no characters.
  EXPECT_EQ(xclip_read(), "");
}

TEST_F(Clipboard, TextOfAnotherProgramIsRead) {
  fs::path f = fs::temp_directory_path() / ("hz-clip-" + uuid_v4());
  std::ofstream(f) << "depuis xclip é";
  xclip_own(f, "UTF8_STRING");
  Answer r = call("clipboard_read_text");
  // Removed before the checks, so a failing assertion leaves no file behind.
  fs::remove(f);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, Json("depuis xclip é"));
}

TEST_F(Clipboard, AnImageIsNotText) {
  // A 1x1 PNG.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
      0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  fs::path f = fs::temp_directory_path() / ("hz-clip-" + uuid_v4() + ".png");
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  // Only an image target is offered, so the read must give an error and not an empty text, which
  // would count as success.
  xclip_own(f, "image/png");
  Answer r = call("clipboard_read_text");
  fs::remove(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Presse-papiers vide ou illisible");
}

}  // namespace
}  // namespace hz
