// An RDP desktop in the real window against FreeRDP's shadow server under its own Xvfb on
// 127.0.0.1: the shadowed colour reaches the canvas, the pointer and typed keys reach the shadowed
// display, a wider window sends one resize once the pane has been calm for 500 ms, and a killed
// server is told in the overlay and reconnected to on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>

#include "e2e/page.hpp"
#include "support/rdp_shadow.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

Json rdp_connection(int port, const std::string& password) {
  return hz::e2e::connection_record({.id = "c-rdp",
                                     .name = "bureau",
                                     .port = port,
                                     .protocol = "rdp",
                                     .username = hz::test::RdpShadow::kUser,
                                     .password = password,
                                     .clipboard = false});
}

class RdpPaneWindowTest : public hz::e2e::PageTest {
 protected:
  static void SetUpTestSuite() { start_display({"Xvfb", "WebKitWebDriver", "openbox", "xdotool"}); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool or WebKitWebDriver missing";
    if (auto missing = hz::test::RdpShadow::missing_program()) GTEST_SKIP() << *missing << " missing";
    for (const char* p : {"xsetroot", "xev"})
      if (!hz::test::on_path(p)) GTEST_SKIP() << p << " missing";
    shadow_ = std::make_unique<hz::test::RdpShadow>("1280x800x24");
    ASSERT_TRUE(shadow_->ok());
    ASSERT_TRUE(shadow_->on_display("xsetroot -solid '#ff00ff'"));
    ASSERT_TRUE(shadow_->start(shadow_->nla())) << shadow_->log();

    launch(HZ_APP_BINARY);
    if (HasFatalFailure()) return;
    const std::string path = (sandbox_.root() / "bureaux.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kPassword}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << (created.ok() ? created->dump() : created.message());
    Json payload = (*created)["ok"];
    payload["connections"] = Json::array({rdp_connection(shadow_->port(), shadow_->password())});
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << saved->dump();
    ASSERT_TRUE(app_->invoke("lock_vault").ok());
    reload(*app_->url());
    unlock_with(kPassword);
    wait("document.querySelector('.conn-row[data-conn-id=\"c-rdp\"]')", 20s);
    run("document.querySelector('.conn-row[data-conn-id=\"c-rdp\"]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
  }

  void TearDown() override {
    app_.reset();
    shadow_.reset();
  }

  // Waits until the centre of the canvas shows the shadowed colour.
  void wait_for_desktop() {
    Json centre;
    if (wait_for_canvas_centre(Json::array({255, 0, 255, 255}), 30s, &centre)) return;
    FAIL() << "centre " << centre.dump() << "\noverlay: "
           << value("return document.querySelector('.rdp-overlay')?.textContent ?? null;").dump() << "\n"
           << shadow_->log().substr(0, 4000);
  }

  int xdotool_app(const std::vector<std::string>& args) { return xdotool(args); }

  static constexpr const char* kPassword = "mot de passe de test";
  std::unique_ptr<hz::test::RdpShadow> shadow_;
};

TEST_F(RdpPaneWindowTest, TheCanvasShowsTheShadowedDesktopAndPointerAndTypingReachIt) {
  ASSERT_NO_FATAL_FAILURE(wait_for_desktop());
  EXPECT_EQ(value("return [document.querySelector('.rdp-canvas').width, document.querySelector('.rdp-canvas').height];"),
            Json::array({1280, 800}));
  EXPECT_EQ(canvas_pixel(3, 797), Json::array({255, 0, 255, 255}));
  wait("!document.querySelector('.rdp-overlay')");
  wait("document.activeElement === document.querySelector('.rdp-canvas')");

  // A window on the shadowed display that writes down the keys it gets.
  const auto xev_log = shadow_->dir() / "xev.log";
  hz::test::Child xev({"env", "DISPLAY=" + shadow_->display(), "xev", "-geometry", "600x400+0+0", "-event", "keyboard"}, -1,
                      xev_log.string());
  ASSERT_TRUE(hz::test::wait_until([&] { return shadow_->on_display("xdotool search --name 'Event Tester'").has_value(); }, 10s));

  // The pointer, moved over the canvas as the page sees it, lands in that window.
  run(R"JS(
    const c = document.querySelector('.rdp-canvas');
    const r = c.getBoundingClientRect();
    const at = (x, y) => ({clientX: r.left + x / c.width * r.width, clientY: r.top + y / c.height * r.height, bubbles: true});
    c.dispatchEvent(new PointerEvent('pointermove', at(200, 150)));
  )JS");
  // Page coordinates are whole CSS pixels over a scaled canvas: one desktop pixel either way.
  auto near = [&](int want_x, int want_y) {
    int x = -9, y = -9;
    std::sscanf(shadow_->on_display("xdotool getmouselocation").value_or("").c_str(), "x:%d y:%d", &x, &y);
    return std::abs(x - want_x) <= 1 && std::abs(y - want_y) <= 1;
  };
  EXPECT_TRUE(hz::test::wait_until([&] { return near(200, 150); }, 10s))
      << shadow_->on_display("xdotool getmouselocation").value_or("");
  shadow_->on_display("xdotool search --name 'Event Tester' windowfocus");

  // Real key presses into the program's window: the canvas has the focus.
  ASSERT_EQ(xdotool_app({"type", "--delay", "40", "qwerty"}), 0);
  const std::string want[] = {"(keysym 0x71, q)", "(keysym 0x77, w)", "(keysym 0x65, e)",
                              "(keysym 0x72, r)", "(keysym 0x74, t)", "(keysym 0x79, y)"};
  EXPECT_TRUE(hz::test::wait_until(
      [&] {
        const std::string log = hz::test::read_file(xev_log);
        for (const auto& w : want)
          if (log.find(w) == std::string::npos) return false;
        return true;
      },
      10s))
      << hz::test::read_file(xev_log);
  const std::string log = hz::test::read_file(xev_log);
  EXPECT_LT(log.find("(keysym 0x71, q)"), log.find("(keysym 0x79, y)")) << "keys arrive in the order typed";
  xev.stop();
}

TEST_F(RdpPaneWindowTest, AWiderWindowSendsOneResizeHalfASecondAfterTheLastChange) {
  ASSERT_NO_FATAL_FAILURE(wait_for_desktop());
  // Every rdp_resize and every window resize, with the page's clock.
  run(R"JS(
    window.__hzRdp = {resizes: [], windowChanges: []};
    // The bridge object is frozen: listen where it hands its messages to the shell.
    const port = window.webkit.messageHandlers.hz;
    const post = port.postMessage.bind(port);
    port.postMessage = (text) => {
      const m = JSON.parse(text);
      if (m.t === 'invoke' && m.cmd === 'rdp_resize')
        window.__hzRdp.resizes.push({t: performance.now(), width: m.args.width, height: m.args.height});
      return post(text);
    };
    window.addEventListener('resize', () => window.__hzRdp.windowChanges.push(performance.now()));
  )JS");
  auto size_window = [&](int w, int h) {
    return xdotool({"search", "--onlyvisible", "--name", "^Halvex Zuvova$", "windowsize", std::to_string(w), std::to_string(h)});
  };
  // This server keeps its size (no display control), so every settled change of the pane asks again.
  ASSERT_EQ(size_window(1000, 640), 0);
  wait("window.innerWidth < 1100", 10s);
  if (!app_->wait_for("window.__hzRdp.resizes.length >= 1", 10s).ok())
    FAIL() << value("return [window.innerWidth, window.__hzRdp, document.querySelector('.rdp-stage').clientWidth];").dump();
  std::this_thread::sleep_for(1s);
  run("window.__hzRdp.resizes = []; window.__hzRdp.windowChanges = [];");

  const int before = value("return window.innerWidth;").get<int>();
  ASSERT_EQ(size_window(1040, 640), 0);
  wait("window.innerWidth >= " + std::to_string(before + 8), 5s);
  std::this_thread::sleep_for(1500ms);
  const Json seen = value("return window.__hzRdp;");
  ASSERT_EQ(seen["resizes"].size(), 1u) << seen.dump();
  ASSERT_FALSE(seen["windowChanges"].empty());
  const double last_change = seen["windowChanges"].back();
  const double sent = seen["resizes"][0]["t"];
  EXPECT_GE(sent - last_change, 500.0) << seen.dump();
  EXPECT_LT(sent - last_change, 1200.0) << seen.dump();
  const Json stage = value("const s = document.querySelector('.rdp-stage'); return [s.clientWidth, s.clientHeight];");
  EXPECT_EQ(seen["resizes"][0]["width"], stage[0].get<int>() & ~1) << stage.dump();
  EXPECT_EQ(seen["resizes"][0]["height"], stage[1]) << stage.dump();
}

TEST_F(RdpPaneWindowTest, AKilledServerShowsTheReasonAndTheDesktopComesBackOnItsOwn) {
  ASSERT_NO_FATAL_FAILURE(wait_for_desktop());
  ::kill(shadow_->pid(), SIGKILL);
  wait("document.querySelector('.rdp-overlay-error')?.textContent.startsWith('Flux RDP interrompu : ')", 15s);
  wait("all('.rdp-overlay-line').some((l) => l.textContent === 'Reconnexion dans 1 s… (tentative 1/10)')", 5s);
  // The same server again (same port, same certificate), now showing another colour.
  ASSERT_TRUE(shadow_->on_display("xsetroot -solid '#00ff00'"));
  ASSERT_TRUE(shadow_->start(shadow_->nla())) << shadow_->log();
  const Json green = Json::array({0, 255, 0, 255});
  wait("!document.querySelector('.rdp-overlay')", 40s);
  Json centre;
  EXPECT_TRUE(hz::test::wait_until([&] { return (centre = canvas_pixel(640, 400)) == green; }, 15s)) << centre.dump();
}

}  // namespace
