// The real window under Xvfb, driven through WebKitWebDriver: page, policy, bridge, deep links and
// the single-instance hand-over.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;

// Shares one virtual display across the suite, while each test gets a fresh sandbox because gtest
// builds a new fixture object per test. Everything a test starts must use this display's name and
// the sandbox environment.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A null display is no failure here: SetUp turns it into a skip of each test.
    display_ = hz::e2e::VirtualDisplay::for_tests();
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies may use display_ without
    // checking it.
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool or WebKitWebDriver missing";
  }

  // Starts the program under WebDriver and waits until the bridge exists and the page has loaded,
  // so callers can invoke commands at once. It returns null only when no session could be started;
  // a page that never gets ready is recorded as a failure but the session is still returned.
  // Callers therefore check the pointer first.
  std::unique_ptr<hz::e2e::WebDriverSession> launch(const std::string& binary, std::vector<std::string> args = {}) {
    auto s = hz::e2e::WebDriverSession::launch({binary, std::move(args), display_->name(), sandbox_.env()});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    if (!s) return nullptr;
    auto app = std::move(s.value());
    auto ready = app->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'");
    EXPECT_TRUE(ready.ok()) << ready.message();
    return app;
  }

  // A second launch of the program in the same session (same runtime folder).
  int second_launch(const std::vector<std::string>& args) {
    hz::e2e::Env env = sandbox_.env();
    // The sandbox environment must be the one launch() used, or the new process would not find the
    // running one.
    env["DISPLAY"] = display_->name();
    std::vector<std::string> argv{HZ_APP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = hz::e2e::run_to_end(argv, env, 10s);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    // -1 stands for a run that gave no exit status, so a comparison with 0 fails for it as well.
    return r ? *r : -1;
  }

  // Static because starting a display for each test would be slow and the suite hooks that set and
  // reset it are static.
  static inline std::unique_ptr<hz::e2e::VirtualDisplay> display_;
  hz::e2e::AppSandbox sandbox_;
};

// A loopback HTTP server that counts who connects and keeps what each one sent, with the process
// on the other end, so that a hit says where it came from.
class CountingServer {
 public:
  CountingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then reads it back for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // Started last, once the socket is listening, since the thread uses the descriptor at once. It
    // serves one connection at a time.
    thread_ = std::thread([this] {
      for (;;) {
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        // The destructor's shutdown makes accept4 fail, which ends the loop. A connection that
        // slips in after stop_ is set is closed without being counted.
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        // Counted on connection, before a byte is read, so a preconnect that never sends a request
        // is a hit too.
        ++hits_;
        // Looked up while the connection is still open, because the peer's port leads to a process
        // only as long as its socket exists.
        std::string seen = "from " + hz::e2e::tcp_socket_owner(ntohs(peer.sin_port), false) + ": ";
        std::string head;
        char buf[2048];
        // Reads until the blank line that ends the request headers, the peer closing, or 500 ms of
        // silence. The poll limit keeps a client that sends nothing from blocking the thread for
        // good.
        for (pollfd p{c, POLLIN, 0}; head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 500) > 0;) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, std::size_t(n));
        }
        // When the blank line never came, find gives npos and substr keeps all that was read.
        seen += head.empty() ? "(nothing sent)" : head.substr(0, head.find("\r\n\r\n"));
        {
          // The lock covers only the push, so a slow write to the client does not hold up seen().
          std::lock_guard lock(mutex_);
          seen_.push_back(std::move(seen));
        }
        // There is no length header: in HTTP/1.0 the body ends when the connection closes. The
        // write leaves out the array's final zero byte.
        const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>dehors</title>";
        [[maybe_unused]] auto n = ::write(c, reply, sizeof reply - 1);
        ::close(c);
      }
    });
  }
  ~CountingServer() {
    // The order matters. The flag is set before shutdown wakes accept4, and the descriptor is
    // closed only after the join, so the thread can never use a number the system has given to
    // something else.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Atomic, so it can be read without the lock while the thread is still counting.
  int hits() const { return hits_; }
  std::string seen() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (auto& s : seen_) all += "\n---\n" + s;
    return all;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::atomic<bool> stop_{false};
  // Mutable so that the const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

TEST_F(WindowTest, OpensThePageWithItsTitle) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->title().value(), "Halvex Zuvova");
  EXPECT_EQ(app->url().value(), "zuvova://app/index.html");
  // A filled root element shows that the page's scripts ran, not just that the HTML loaded.
  ASSERT_TRUE(app->wait_for("document.getElementById('root') && document.getElementById('root').childElementCount > 0").ok());
  // The first frames may still be empty: look again until something is drawn or time runs out.
  std::size_t colours = 0;
  hz::e2e::Image image;
  // One colour means a blank picture. The loop ends at the first picture with two or more, or
  // after 10 s, and leaves the last picture in image for the checks below.
  for (auto until = std::chrono::steady_clock::now() + 10s; colours <= 1 && std::chrono::steady_clock::now() < until;) {
    auto png = app->screenshot_png();
    ASSERT_TRUE(png.ok()) << png.message();
    auto decoded = hz::e2e::decode_png(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    image = std::move(decoded.value());
    colours = hz::e2e::distinct_colours(image);
    // Each pass overwrites the file, so the last picture taken is the one that remains.
    std::ofstream keep(std::string(HZ_BINARY_DIR) + "/shell_window_e2e.png", std::ios::binary);
    keep << *png;  // kept for a look at what the window showed
    if (colours <= 1) std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(image.width, 900);
  EXPECT_GT(colours, 1u) << "the window shows a blank picture";
  EXPECT_EQ(hz::e2e::count_windows(display_->name(), "Halvex Zuvova").value(), 1);

  // The window manager may not make it smaller than 960 by 600.
  std::string out;
  hz::e2e::Env env{{"DISPLAY", display_->name()}};
  // Asks for 400 by 300, below the minimum in both directions, so both limits are put to the test.
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^Halvex Zuvova$", "windowsize", "400",
                                 "300"},
                                env, 5s)
                .value(),
            0);
  // Running out of time is accepted here, hence the "|| true": the wait only gives the resize up
  // to 3 s to reach the page before the size is read.
  ASSERT_TRUE(app->wait_for("window.innerWidth !== 1280 || window.innerHeight !== 800", 3s).ok() || true);
  auto size = app->execute("return [window.outerWidth, window.outerHeight];");
  ASSERT_TRUE(size.ok());
  EXPECT_GE((*size)[0].get<int>(), 960);
  EXPECT_GE((*size)[1].get<int>(), 600);
}

TEST_F(WindowTest, PolicyRefusesInlineScriptsAndAllowsDataImagesAndInlineStyles) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // A script element that the policy allowed would run during appendChild, so the flag is already
  // final when the image event fires. The width of 123 can only come from the style attribute.
  // Both image handlers call done, so a refused image gives a clear false instead of a script
  // time-out.
  auto r = app->execute_async(R"JS(
    const done = arguments[0];
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    const div = document.createElement('div');
    div.setAttribute('style', 'width: 123px');
    document.body.appendChild(div);
    const img = new Image();
    img.onload = () => done({inline: window.__inlineRan === true, width: div.getBoundingClientRect().width, image: true});
    img.onerror = () => done({inline: window.__inlineRan === true, width: div.getBoundingClientRect().width, image: false});
    img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
  )JS");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE((*r)["inline"].get<bool>()) << "an inline script ran";
  EXPECT_EQ((*r)["width"].get<double>(), 123.0);
  EXPECT_TRUE((*r)["image"].get<bool>());
}

TEST_F(WindowTest, NavigationOffTheAppOriginIsRefused) {
  // Declared before app, so it is destroyed after it and goes on listening for as long as the
  // program may connect.
  CountingServer outside;
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // The marker lives on the window object and would be lost if another document took the page's
  // place, even one at the same address.
  ASSERT_TRUE(app->execute("window.__marker = 42; location.href = arguments[0]; return true;", Json::array({outside.url()})).ok());
  // Two more ways out besides location.href: a new window and a frame inside the page.
  ASSERT_TRUE(app->execute("window.open(arguments[0]); const f = document.createElement('iframe'); f.src = arguments[0];"
                           "document.body.appendChild(f); return true;",
                           Json::array({outside.url()}))
                  .ok());
  // A command round trip and a short grace period: the refused loads would have connected by now.
  ASSERT_TRUE(app->invoke("plugin:window|is_fullscreen").ok());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(outside.hits(), 0) << outside.seen();
  EXPECT_EQ(app->url().value(), "zuvova://app/index.html");
  EXPECT_EQ(app->execute("return window.__marker;").value(), 42) << "the page was replaced";
  // A count of one also shows that window.open made no second window.
  EXPECT_EQ(hz::e2e::count_windows(display_->name(), "Halvex Zuvova").value(), 1)
      << "display " << display_->name() << ", program " << app->app_pid() << "\n"
      << hz::e2e::describe_windows(display_->name(), "Halvex Zuvova");
}

TEST_F(WindowTest, ShellCommandsAnswerRefuseOrSayTheyAreNotBuilt) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // ok() only says that the round trip through the page worked. The command's own outcome is
  // inside, under "ok" or "err".
  auto refused = app->invoke("plugin:window|set_size", {{"value", 1}});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ((*refused)["err"], "commande «plugin:window|set_size» non autorisée pour la fenêtre «main»");
  auto message = app->invoke("plugin:dialog|message");
  EXPECT_TRUE(message->contains("err"));
  auto menu = app->invoke("plugin:menu|new");
  EXPECT_EQ((*menu)["err"], "commande «plugin:menu|new» non prise en charge par cette application");
  EXPECT_EQ((*app->invoke("plugin:deep-link|get_current"))["ok"], nullptr);

  EXPECT_EQ((*app->invoke("plugin:window|is_fullscreen"))["ok"], false);
  // The listener is in place before the switch to full screen, so the resize it causes cannot be
  // missed.
  ASSERT_TRUE(app->execute("window.__resizes = 0; window.__HZ_BRIDGE__.listen('window://resize', () => window.__resizes++);"
                           "return true;")
                  .ok());
  EXPECT_EQ((*app->invoke("plugin:window|set_fullscreen", {{"value", true}}))["ok"], nullptr);
  ASSERT_TRUE(app->wait_for("window.__resizes > 0").ok());
  // The full-screen state may settle after the resize event, so it is asked for up to 100 times,
  // 20 ms apart, before the real check.
  for (int i = 0; i < 100 && (*app->invoke("plugin:window|is_fullscreen"))["ok"] != true; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ((*app->invoke("plugin:window|is_fullscreen"))["ok"], true);
  ASSERT_TRUE(app->invoke("plugin:window|set_fullscreen", {{"value", false}}).ok());
  auto bad = app->invoke("plugin:window|set_fullscreen", {{"value", "oui"}});
  EXPECT_TRUE(bad->contains("err"));
}

// Waits for the window with that exact title, brings it forward, then types into the focus (keys
// sent to a named window would arrive as synthetic events, which GTK ignores).
int focus(const std::string& display, const std::string& title) {
  // The title goes into a regular expression as it is, so it must not contain characters with a
  // meaning there.
  auto r = hz::e2e::run_to_end({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$",
                                "windowactivate", "--sync"},
                               {{"DISPLAY", display}}, 10s);
  return r ? *r : -1;
}

// Each element of text becomes an argument of its own to xdotool, which types them one after the
// other. A failed focus returns -1 before any key is sent, so that nothing is typed into another
// window.
int keys_to(const std::string& display, const std::string& title, const std::vector<std::string>& text) {
  if (focus(display, title) != 0) return -1;
  std::vector<std::string> argv{"xdotool", "type", "--delay", "5"};
  argv.insert(argv.end(), text.begin(), text.end());
  auto r = hz::e2e::run_to_end(argv, {{"DISPLAY", display}}, 10s);
  return r ? *r : -1;
}

// Takes a key name or a chord in xdotool's notation, such as "Return" or "alt+F4".
int key_to(const std::string& display, const std::string& title, const std::string& key) {
  if (focus(display, title) != 0) return -1;
  auto r = hz::e2e::run_to_end({"xdotool", "key", key}, {{"DISPLAY", display}}, 10s);
  return r ? *r : -1;
}

// Clicks inside the window with a real pointer (button 1 left, 2 middle): WebKit treats a
// user's click apart from one made by a script.
int click_window(const std::string& display, const std::string& title, int button) {
  if (focus(display, title) != 0) return -1;
  // %1 is the first window the search found, so 200, 200 counts from that window's corner and not
  // from the screen's.
  auto moved = hz::e2e::run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "mousemove",
                                    "--window", "%1", "200", "200", "click", std::to_string(button)},
                                   {{"DISPLAY", display}}, 10s);
  return moved ? *moved : -1;
}

TEST_F(WindowTest, LinksToOutsideOpenNoConnectionBeforeTheyAreRefused) {
  // It counts bare connections, so the hints alone would be enough to fail the test, even if no
  // page were ever requested.
  CountingServer outside;
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // A link over the whole page, and hints that would connect ahead of time.
  ASSERT_TRUE(app->execute(R"JS(
    const url = arguments[0];
    for (const rel of ['preconnect', 'dns-prefetch']) {
      const l = document.createElement('link');
      l.rel = rel;
      l.href = url;
      document.head.appendChild(l);
    }
    const a = document.createElement('a');
    a.href = url + 'lien';
    a.textContent = 'dehors';
    a.style.cssText = 'position:fixed;inset:0;display:block;z-index:99999;background:#fff;font-size:40px';
    document.body.appendChild(a);
    window.__marker = 7;
    return true;
  )JS",
                           Json::array({outside.url()}))
                  .ok());
  // The same link is tried three ways: a left click, a middle click, which usually asks for a new
  // window, and a click made by script.
  ASSERT_EQ(click_window(display_->name(), "Halvex Zuvova", 1), 0);
  ASSERT_EQ(click_window(display_->name(), "Halvex Zuvova", 2), 0);
  ASSERT_TRUE(app->execute("document.querySelector('a').click(); return true;").ok());
  ASSERT_TRUE(app->invoke("plugin:window|is_fullscreen").ok());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(outside.hits(), 0) << outside.seen();
  EXPECT_EQ(app->url().value(), "zuvova://app/index.html");
  EXPECT_EQ(app->execute("return window.__marker;").value(), 7) << "the page was replaced";
  EXPECT_EQ(hz::e2e::count_windows(display_->name(), "Halvex Zuvova").value(), 1);
}

TEST_F(WindowTest, NativeDialogsAnswerTheChosenPathOrNull) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  std::filesystem::path dir = sandbox_.root() / "docs";
  std::filesystem::create_directories(dir);
  // Must exist beforehand, or the second save below would have nothing to overwrite and ask no
  // question.
  std::ofstream(dir / "existing.hxv") << "x";
  // Starts the call and returns at once, because the dialog stays open until keys are sent to it
  // from outside. The result lands in window.__dialog, which is cleared first so that the answer
  // of an earlier dialog cannot pass for the new one.
  const char* start = "window.__dialog = undefined; window.__HZ_BRIDGE__.invoke(arguments[0], arguments[1])"
                      ".then(v => window.__dialog = {ok: v}, e => window.__dialog = {err: e}); return true;";

  // Save under a new name: the name given as default is taken as it is.
  ASSERT_TRUE(app->execute(start, Json::array({"plugin:dialog|save",
                                               {{"options", {{"defaultPath", (dir / "new.hxv").string()},
                                                             {"filters", {{{"name", "Coffre"}, {"extensions", {"hxv"}}}}}}}}}))
                  .ok());
  ASSERT_EQ(key_to(display_->name(), "Enregistrer", "Return"), 0);
  ASSERT_TRUE(app->wait_for("window.__dialog !== undefined").ok());
  EXPECT_EQ(app->execute("return window.__dialog;").value(), (Json{{"ok", (dir / "new.hxv").string()}}));

  // Saving over an existing file asks first; declining that and cancelling answers null.
  ASSERT_TRUE(app->execute(start, Json::array({"plugin:dialog|save",
                                               {{"options", {{"defaultPath", (dir / "existing.hxv").string()}}}}}))
                  .ok());
  ASSERT_EQ(key_to(display_->name(), "Enregistrer", "Return"), 0);
  std::this_thread::sleep_for(300ms);
  // Still undefined after the pause means that Return did not finish the save and the question is
  // waiting.
  EXPECT_EQ(app->execute("return window.__dialog === undefined;").value(), true) << "no question before overwriting";
  // The first Escape declines the overwriting and the second cancels the save dialog. The keys go
  // to whatever has the focus, since the question is not the window titled "Enregistrer".
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "key", "Escape", "sleep", "0.3", "key", "Escape"},
                                {{"DISPLAY", display_->name()}}, 10s)
                .value(),
            0);
  ASSERT_TRUE(app->wait_for("window.__dialog !== undefined").ok());
  EXPECT_EQ(app->execute("return window.__dialog;").value(), (Json{{"ok", nullptr}}));

  // Open: a typed path is the answer.
  ASSERT_TRUE(app->execute(start, Json::array({"plugin:dialog|open", {{"options", {{"defaultPath", dir.string()}}}}})).ok());
  // The path starts with "/", which makes GTK's file chooser open its location field and take the
  // rest as typed text.
  ASSERT_EQ(keys_to(display_->name(), "Ouvrir", {(dir / "existing.hxv").string()}), 0);
  ASSERT_EQ(key_to(display_->name(), "Ouvrir", "Return"), 0);
  ASSERT_TRUE(app->wait_for("window.__dialog !== undefined").ok());
  EXPECT_EQ(app->execute("return window.__dialog;").value(), (Json{{"ok", (dir / "existing.hxv").string()}}));
}

TEST_F(WindowTest, FilesDroppedFromOutsideReachThePageWithTheirPaths) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // The space and the accent have to be percent-encoded in a file URI, so an equal path at the end
  // proves that it was decoded.
  std::filesystem::path file = sandbox_.root() / "à déposer.txt";
  std::ofstream(file) << "x";
  // Both events are recorded, but only the drop is checked for its paths.
  ASSERT_TRUE(app->execute("window.__drops = []; for (const e of ['window://drag-enter', 'window://drag-drop']) "
                           "window.__HZ_BRIDGE__.listen(e, ev => window.__drops.push(ev)); return true;")
                  .ok());
  hz::e2e::Env x{{"DISPLAY", display_->name()}};
  // A separate process, so that the drag comes from outside the program.
  auto source = hz::e2e::Process::spawn({HZ_DRAG_SOURCE_BINARY, file.string()}, x);
  ASSERT_TRUE(source.ok());
  // This also waits for the source window to appear, which the move below relies on.
  ASSERT_EQ(focus(display_->name(), "hz-drag-source"), 0);
  // Puts the source in the corner so that the fixed pointer position 60, 60 falls on it.
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^hz-drag-source$", "windowmove",
                                 "--sync", "0", "0"},
                                x, 10s)
                .value(),
            0);
  // Press on the source, move past the drag threshold and over the page, release.
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "mousemove", "--sync", "60", "60", "mousedown", "1", "sleep", "0.1",
                                 "mousemove", "80", "80", "sleep", "0.1", "mousemove", "300", "300", "sleep", "0.2",
                                 "mousemove", "640", "420", "sleep", "0.3", "mousemove", "650", "430", "sleep", "0.3",
                                 "mouseup", "1"},
                                x, 15s)
                .value(),
            0);
  ASSERT_TRUE(app->wait_for("window.__drops.some(e => e.event === 'window://drag-drop')").ok());
  auto drops = app->execute("return window.__drops;");
  ASSERT_TRUE(drops.ok());
  Json drop;
  // Skips the drag-enter entries; with several drops the last would be kept.
  for (auto& e : *drops)
    if (e["event"] == "window://drag-drop") drop = e["payload"];
  EXPECT_EQ(drop["paths"], Json::array({file.string()}));
  EXPECT_TRUE(drop["position"].contains("x"));
  EXPECT_EQ(app->url().value(), "zuvova://app/index.html") << "a drop navigated the view";
}

TEST_F(WindowTest, FirstLaunchWithALinkMakesItTheCurrentLink) {
  auto app = launch(HZ_APP_BINARY, {"halvex-remote://open/abc"});
  ASSERT_TRUE(app);
  auto r = app->invoke("plugin:deep-link|get_current");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ((*r)["ok"], Json::array({"halvex-remote://open/abc"}));
}

TEST_F(WindowTest, SecondLaunchHandsItsLinkToTheRunningWindow) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // Registered before any second launch, so that an event wrongly sent by one of the early ones is
  // caught as well.
  ASSERT_TRUE(app->execute("window.__links = []; window.__HZ_BRIDGE__.listen('deep-link://new-url', e => "
                           "window.__links.push(e.payload)); return true;")
                  .ok());
  // A launch without arguments brings a minimised window back.
  hz::e2e::Env x{{"DISPLAY", display_->name()}};
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^Halvex Zuvova$", "windowminimize",
                                 "--sync"},
                                x, 10s)
                .value(),
            0);
  // The window manager may unmap it a little after it marked it minimised.
  int visible = 1;
  // Polls for up to 5 s until no visible window has the title. Going on sooner could let the check
  // after the second launch pass on a window that was never hidden.
  for (auto until = std::chrono::steady_clock::now() + 5s; visible != 0 && std::chrono::steady_clock::now() < until;) {
    visible = hz::e2e::count_windows(display_->name(), "Halvex Zuvova").value();
    if (visible != 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(visible, 0) << hz::e2e::describe_windows(display_->name(), "Halvex Zuvova");
  // Exit code 0 within the time limit shows that the second process handed over and ended instead
  // of opening its own window.
  EXPECT_EQ(second_launch({}), 0);
  bool shown = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !shown && std::chrono::steady_clock::now() < until;) {
    shown = hz::e2e::count_windows(display_->name(), "Halvex Zuvova").value() == 1;
    if (!shown) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(shown) << "the window stayed minimised";
  // Arguments that carry no link of the scheme: no event, but the launch still ends at once.
  EXPECT_EQ(second_launch({"https://example.invalid/x"}), 0);
  // A good link followed by another argument does not count, by the same rule of a single
  // argument.
  EXPECT_EQ(second_launch({"halvex-remote://open/y", "--extra"}), 0);
  EXPECT_EQ(second_launch({"halvex-remote://open/x"}), 0);
  ASSERT_TRUE(app->wait_for("window.__links.length >= 1").ok());
  // Let anything late arrive: the earlier launches must not have emitted.
  ASSERT_TRUE(app->invoke("plugin:window|is_fullscreen").ok());
  std::this_thread::sleep_for(200ms);
  auto links = app->execute("return window.__links;");
  ASSERT_TRUE(links.ok());
  // Exactly one event, whose payload is itself a list with one link, hence the array within an
  // array.
  EXPECT_EQ(*links, Json::array({Json::array({"halvex-remote://open/x"})}));
  // The link handed over replaces the current one, although this program was started without any.
  EXPECT_EQ((*app->invoke("plugin:deep-link|get_current"))["ok"], Json::array({"halvex-remote://open/x"}));
  EXPECT_EQ(hz::e2e::count_windows(display_->name(), "Halvex Zuvova").value(), 1);
}

TEST_F(WindowTest, CommandsRoundTripOnTheMainThreadAndTheRuntime) {
  auto app = launch(HZ_TEST_APP_BINARY);
  ASSERT_TRUE(app);
  // Accents, quotation marks, a number and a list show that text encoding and types survive the
  // trip both ways.
  Json args = {{"text", "héllo «x»"}, {"n", 3}, {"list", {1, 2, 3}}};
  auto sync = app->invoke("test_echo", args);
  ASSERT_TRUE(sync.ok()) << sync.message();
  EXPECT_EQ((*sync)["ok"], args);
  auto async = app->invoke("test_echo_async", args);
  ASSERT_TRUE(async.ok());
  EXPECT_EQ((*async)["ok"], (Json{{"echo", args}, {"onRuntime", true}}));
  // Called without the invoke helper to see what the page's promise rejects with: a plain string,
  // not an Error object.
  auto failed = app->execute_async(
      "const done = arguments[0]; window.__HZ_BRIDGE__.invoke('test_fail', {why: 'essai'})"
      ".then(() => done('resolved'), e => done({type: typeof e, text: e}));");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(*failed, (Json{{"type", "string"}, {"text", "échec demandé : «essai»"}}));
}

TEST_F(WindowTest, ALoneSurrogateInACallStillGetsOneAnswer) {
  auto app = launch(HZ_TEST_APP_BINARY);
  ASSERT_TRUE(app);
  // Each call is raced against a 3 s timer, so one that is never answered shows up as settled:
  // false instead of stalling the whole script. The lone surrogates sit in the command name, in a
  // value and deep inside the arguments; the fourth call holds a whole pair and must pass.
  auto r = app->execute_async(R"JS(
    const done = arguments[0];
    const settle = (p) => new Promise((res) => {
      const late = setTimeout(() => res({settled: false}), 3000);
      p.then(v => { clearTimeout(late); res({ok: v}); }, e => { clearTimeout(late); res({err: e}); });
    });
    Promise.all([
      settle(window.__HZ_BRIDGE__.invoke('test_echo\uD800')),
      settle(window.__HZ_BRIDGE__.invoke('test_echo', {text: 'a\uDC00b'})),
      settle(window.__HZ_BRIDGE__.invoke('test_echo', {deep: [{k: '\uD83D'}]})),
      settle(window.__HZ_BRIDGE__.invoke('test_echo', {pair: '\uD83D\uDE00'})),
    ]).then(done);
  )JS");
  ASSERT_TRUE(r.ok()) << r.message();
  const Json unreadable = {{"err", "appel illisible : texte Unicode invalide"}};
  EXPECT_EQ((*r)[0], unreadable);
  EXPECT_EQ((*r)[1], unreadable);
  EXPECT_EQ((*r)[2], unreadable);
  EXPECT_EQ((*r)[3], (Json{{"ok", {{"pair", "\U0001F600"}}}})) << "a whole pair is no surrogate";
}

TEST_F(WindowTest, TenThousandChannelMessagesArriveInOrderThenTheEnd) {
  auto app = launch(HZ_TEST_APP_BINARY);
  ASSERT_TRUE(app);
  // Raised before the stream starts, as ten thousand messages may need more than the default time.
  app->set_script_timeout(60s);
  // The end notice and the command's answer may arrive in either order, so finish waits for both.
  // A message is bad when its index is not the number received so far or differs from the i the
  // sender wrote, which catches loss, repeats and swaps. Messages run from 0 to 9999, so the end
  // notice carries 10000. No window is passed, so the sender uses 256 and is held back along the
  // way.
  auto r = app->execute_async(R"JS(
    const done = arguments[0];
    const got = [];
    let end = null, answer = null, bad = 0;
    const finish = () => { if (end !== null && answer !== null) done({count: got.length, bad, end, answer}); };
    const ch = window.__HZ_BRIDGE__.channel((raw) => {
      if (raw.end) { end = raw.index; finish(); return; }
      if (raw.index !== got.length || raw.message.i !== raw.index) bad++;
      got.push(raw.index);
    });
    window.__HZ_BRIDGE__.invoke('test_stream', {count: 10000, size: 100, onEvent: ch})
      .then(v => { answer = v; finish(); }, e => done({error: e}));
  )JS");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, (Json{{"count", 10000}, {"bad", 0}, {"end", 10000}, {"answer", 10000}}));
}

TEST_F(WindowTest, ApplicationEventsReachListeners) {
  auto app = launch(HZ_TEST_APP_BINARY);
  ASSERT_TRUE(app);
  // The event is asked for only once listen has resolved; asked for earlier, it could be sent
  // before anyone listens.
  auto r = app->execute_async(R"JS(
    const done = arguments[0];
    window.__HZ_BRIDGE__.listen('sync://event', e => done(e)).then(() =>
      window.__HZ_BRIDGE__.invoke('test_emit', {event: 'sync://event', payload: {kind: 'status', n: 1}}));
  )JS");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, (Json{{"event", "sync://event"}, {"payload", {{"kind", "status"}, {"n", 1}}}}));
}

}  // namespace

namespace {

// Whether the program has ended (a zombie until the harness reaps it).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat entry means that the process is gone and has been reaped.
  if (!std::getline(stat, line)) return true;
  // The program's name stands in parentheses and may itself hold spaces or a ")", so the last one
  // is sought. The state letter follows two places on: in "1234 (halvex) Z 1" the ")" is at 12 and
  // the Z at 14.
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (has_ended(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last look, since the process may have ended during the final sleep.
  return has_ended(pid);
}

// The embedded page may answer a close request by itself (the front end does, once its saves are
// done): its answer is held back, so that the test decides when, or whether, the page is ready.
const char* const kHoldCloseAnswers = R"JS(
  window.__closeAsked = 0;
  window.__HZ_BRIDGE__.listen('window://close-requested', () => window.__closeAsked++);
  const port = window.webkit.messageHandlers.hz;
  const send = port.postMessage.bind(port);
  window.__held = [];
  port.postMessage = (text) => (String(text).includes('plugin:window|close') ? window.__held.push(text) : send(text));
  window.__release = () => { for (const t of window.__held.splice(0)) send(t); };
  return true;
)JS";

TEST_F(WindowTest, ClosingTheWindowWaitsForThePageToAnswer) {
  auto app = launch(HZ_TEST_APP_BINARY);
  ASSERT_TRUE(app);
  // Has to run before the close request. Only messages naming the close command are held; all
  // others still pass, so the test can go on talking to the page.
  ASSERT_TRUE(app->execute(kHoldCloseAnswers).ok());
  ASSERT_EQ(key_to(display_->name(), "Halvex Zuvova", "alt+F4"), 0);
  ASSERT_TRUE(app->wait_for("window.__closeAsked === 1").ok());
  // A second request while the page works changes nothing.
  ASSERT_EQ(key_to(display_->name(), "Halvex Zuvova", "alt+F4"), 0);
  // Well below the 4 s that a silent page is given at the least, so the program must still be
  // there because it is waiting.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(has_ended(app->app_pid())) << "the window went before the page answered";
  // The second Alt+F4 did not reach the page as another request.
  EXPECT_EQ(app->execute("return window.__closeAsked;").value(), 1);
  // Later than the script's own answer: the window may go before WebDriver hears back.
  ASSERT_TRUE(app->execute("setTimeout(() => { window.__release(); window.__HZ_BRIDGE__.invoke('plugin:window|close'); }, 200);"
                           "return true;")
                  .ok());
  EXPECT_TRUE(ends_within(app->app_pid(), 3s)) << "the page answered but the program goes on";
}

TEST_F(WindowTest, TheFrontEndWithNothingToSaveLetsTheWindowGoAtOnce) {
  auto app = launch(HZ_APP_BINARY);
  ASSERT_TRUE(app);
  // The unlock screen is the sign that the real front end is running; without it nothing in the
  // page would answer the close request.
  if (!app->wait_for("document.querySelector('.unlock-screen')", 10s).ok()) GTEST_SKIP() << "no front end built into the program";
  auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(key_to(display_->name(), "Halvex Zuvova", "alt+F4"), 0);
  EXPECT_TRUE(ends_within(app->app_pid(), 10s));
  // The 10 s above would also let a close by time-out through. A silent page is given at least 4
  // s, so ending in under 3 s means that the page itself answered.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "the page did not answer the close request";
}

TEST_F(WindowTest, ClosingTheWindowEndsAfterTheTimeOutWhenThePageNeverAnswers) {
  auto app = launch(HZ_TEST_APP_BINARY);
  ASSERT_TRUE(app);
  // The held answers are never released in this test, which makes the page silent for good.
  ASSERT_TRUE(app->execute(kHoldCloseAnswers).ok());
  auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(key_to(display_->name(), "Halvex Zuvova", "alt+F4"), 0);
  EXPECT_TRUE(ends_within(app->app_pid(), 10s)) << "a silent page kept the program open";
  auto waited = std::chrono::steady_clock::now() - asked;
  // Together with the limit above, the program has to end between 4 and 10 s after the request.
  EXPECT_GE(waited, 4s) << "the page was not given time to save";
}

}  // namespace
