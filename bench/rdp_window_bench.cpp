// RDP pane figures in the real window against FreeRDP's shadow server: full screens painted per
// second while the whole shadowed screen changes colour, at 1920x1080 and 1280x800, beside the
// core alone on the same server (a session in this process that acknowledges every batch at once):
// their ratio is what the page costs. Then the time from an rdp_input key press to the changed pixel
// on the canvas, through the server and back.
//   rdp_window_bench [seconds] [latency rounds]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <future>

#include "common/channel.hpp"
#include "e2e/harness.hpp"
#include "rdp/rdp_connection.hpp"
#include "rdp/rdp_session.hpp"
#include "support/rdp_shadow.hpp"

// After our headers: Xlib defines Status and Bool as macros.
#include <X11/Xlib.h>
#undef Status
#undef Bool

using hz::e2e::Json;
using namespace std::chrono_literals;

namespace {

// A window over the whole shadowed screen: flips its colour as fast as it can while `flip` is set,
// and changes it on every key press.
class ColourWindow {
 public:
  // The display name is captured by value because the thread goes on after the argument is gone.
  // The thread starts in the initialiser list, so thread_ has to stay the last member: the flags
  // that run() reads are then already initialised.
  explicit ColourWindow(const std::string& display) : thread_([this, display] { run(display); }) {}
  // The loop looks at stop_ on each turn and sleeps 2 ms at most, so the join is short. If the
  // display could not be opened, run() has already returned and the join still works.
  ~ColourWindow() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> flip{false};
  std::atomic<bool> ready{false};

 private:
  // The Display connection is opened, used and closed on this thread alone; other threads talk to
  // it only through the atomic flags. When the display cannot be opened, ready stays false.
  void run(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return;
    const int screen = DefaultScreen(d);
    const unsigned w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XSetWindowAttributes a{};
    // Override-redirect keeps a window manager from moving, framing or resizing the window, so it
    // covers the screen from 0,0.
    a.override_redirect = True;
    a.background_pixel = 0xff0000;
    a.event_mask = KeyPressMask | ExposureMask;
    Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, win);
    XSync(d, False);
    XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    // Set after the second XSync, when the server has handled the map and focus requests. From
    // then on key presses go to this window.
    ready = true;
    const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
    unsigned n = 0;
    // Setting the background alone repaints nothing; XClearWindow fills the window with it. The
    // window starts red, colours[0], and n is raised before use, so the first paint is green and
    // every paint differs from the one before over the whole screen.
    auto paint = [&] {
      XSetWindowBackground(d, win, colours[++n % 4]);
      XClearWindow(d, win);
      XFlush(d);
    };
    while (!stop_) {
      // Pending events are drained before any flip. The event mask leaves out key releases, so a
      // Space press and release gives one colour change; expose events are read and dropped.
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == KeyPress) paint();
      }
      if (flip) {
        paint();
        std::this_thread::sleep_for(2ms);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    XCloseDisplay(d);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Has to run after the last page load, which would discard the hooks, and before the session
// opens. Each putImageData adds its share of the canvas: a full-size image adds 1, one covering
// half of it adds 0.5. Batches are counted by the acknowledgements the page sends, and these also
// yield the session id that kLatency needs.
const char* kInstrument = R"JS(
  // Painted pixels, in whole screens.
  const m = window.__hzBench = {painted: 0, putMs: 0, batches: 0, sessionId: null};
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (img, x, y) {
    m.painted += (img.width * img.height) / (this.canvas.width * this.canvas.height);
    const t = performance.now();
    const r = put.apply(this, arguments);
    m.putMs += performance.now() - t;
    return r;
  };
  // The bridge object is frozen: count where it hands its messages to the shell.
  const port = window.webkit.messageHandlers.hz;
  const post = port.postMessage.bind(port);
  port.postMessage = (text) => {
    const c = JSON.parse(text);
    if (c.t === 'invoke' && c.cmd === 'rdp_frame_ack') { m.batches += 1; m.sessionId = c.args.sessionId; }
    return post(text);
  };
  return true;
)JS";

// measure() reads these by position: 0 screens painted, 1 batches, 2 the page clock, 3
// milliseconds spent in putImageData. Taking the clock in the same script ties the counts to the
// moment they were read.
const char* kCounters =
    "return [window.__hzBench.painted, window.__hzBench.batches, performance.now(), window.__hzBench.putMs];";

// Presses and releases Space through rdp_input, then waits for the centre pixel to change.
const char* kLatency = R"JS(
  const [rounds, done] = arguments;
  const c = document.querySelector('.rdp-canvas');
  const g = c.getContext('2d');
  const centre = () => g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.join(',');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      for (let k = 0; k < 10; k++) await frame();
      const before = centre();
      const t0 = performance.now();
      window.__HZ_BRIDGE__.invoke('rdp_input', {sessionId: window.__hzBench.sessionId, events: [
        {type: 'key', scancode: 57, extended: false, pressed: true}, {type: 'key', scancode: 57, extended: false, pressed: false}]});
      while (centre() === before && performance.now() - t0 < 3000) await frame();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    done({median: times[times.length >> 1], min: times[0], max: times[times.length - 1]});
  })();
)JS";

// The connection in the JSON form the page saves. It asks for 60 fps like the session in
// core_alone, so that the two rates can be compared.
Json rdp_connection(int port, const std::string& password) {
  const std::string at = "2026-01-01T00:00:00.000Z";
  return {{"id", "c-rdp"},        {"name", "bureau"},    {"host", "127.0.0.1"},     {"port", port},
          {"protocol", "rdp"},    {"username", hz::test::RdpShadow::kUser},           {"password", password},
          {"folderId", nullptr},  {"tags", Json::array()}, {"os", "auto"},
          {"display", {{"resolution", "fullscreen"}, {"colorDepth", 32}, {"fps", 60}}},
          {"redirections", {{"clipboard", false}, {"printers", false}, {"drives", false}}},
          {"notes", ""},          {"createdAt", at},       {"modifiedAt", at}};
}

// Always returns false, so a bool function can print the reason and leave in one statement.
bool fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return false;
}

// Batches per second the core sends on its own, each acknowledged as it arrives; while the whole
// screen flips, each batch is the whole screen.
double core_alone(const hz::test::RdpShadow& shadow, ColourWindow& colours, int seconds, std::uint16_t w, std::uint16_t h) {
  hz::AppState state;
  {
    // The vault is filled in memory with a single connection, whose id is the one passed to
    // rdp_open below.
    hz::Connection c;
    c.id = "rdp-1";
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint32_t>(shadow.port());
    c.protocol = hz::ConnectionProtocol::Rdp;
    c.username = hz::test::RdpShadow::kUser;
    c.password = hz::SecretString(shadow.password());
    c.display.fps = 60;
    hz::UnlockedVault v;
    v.payload.connections.push_back(c);
    **state.lock() = std::move(v);
  }
  hz::Runtime rt(2, 2);
  auto sessions = std::make_shared<hz::RdpSessions>();
  hz::KnownRdpCertificates known{shadow.dir() / "known.json"};
  auto channel = std::make_shared<hz::MemoryChannel>();
  hz::RdpOpenEnv env{rt, state, sessions, known, [](hz::RdpSessionStart s) { hz::start_rdp_session_thread(std::move(s)); }};
  // use_future turns the coroutine into a future, so this ordinary thread can block on it while
  // the runtime's threads do the work.
  auto f = asio::co_spawn(rt.executor(), hz::rdp_open(env, hz::RdpOpenOptions{"rdp-1", w, h, std::nullopt}, channel),
                          asio::use_future);
  // A negative result marks failure. measure() does not stop on it: it goes on to the window and
  // prints the window/core ratio as 0.00.
  if (f.wait_for(60s) != std::future_status::ready) return -1;
  auto answer = f.get();
  if (!answer.ok()) {
    fail("core alone: " + answer.message());
    return -1;
  }
  const std::string id = (*answer)["sessionId"];
  // Drains the channel about every millisecond for the given span, acknowledges each frames
  // message by its seq and returns how many came. Other message types are skipped. The count
  // equals whole screens only while the entire screen is changing.
  auto pump = [&](std::chrono::steady_clock::duration span) {
    double screens = 0;
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
      for (auto& text : channel->take()) {
        auto m = Json::parse(text);
        if (m["type"] != "frames") continue;
        hz::rdp_frame_ack(*sessions, id, m["seq"]);
        screens += 1;
      }
      std::this_thread::sleep_for(1ms);
    }
    return screens;
  };
  // The first pictures after connecting are acknowledged but not counted, so the measured span
  // starts from a settled session.
  pump(2s);
  colours.flip = true;
  const double batches = pump(std::chrono::seconds(seconds));
  colours.flip = false;
  hz::rdp_close(*sessions, id);
  // Goes on taking messages for half a second after the close, so that what the session still
  // sends is drained before the locals go away.
  pump(500ms);
  return batches / seconds;
}

// Measures one screen size. The core's own session is closed before the application connects, so
// the two take turns on the same server and the same colour window.
bool measure(const std::string& geometry, int seconds, int rounds) {
  hz::test::RdpShadow shadow(geometry + "x24");
  if (!shadow.ok() || !shadow.start(shadow.nla())) return fail("shadow server: " + shadow.log());
  ColourWindow colours(shadow.display());
  // Waits up to 5 s (500 times 10 ms) for the colour window, then goes on either way.
  for (int i = 0; i < 500 && !colours.ready; ++i) std::this_thread::sleep_for(10ms);
  // For "1920x1080" the x is at index 4, which gives 1920 before it and 1080 after it.
  const auto x = geometry.find('x');
  const double alone = core_alone(shadow, colours, seconds, static_cast<std::uint16_t>(std::stoi(geometry.substr(0, x))),
                                  static_cast<std::uint16_t>(std::stoi(geometry.substr(x + 1))));
  auto display = hz::e2e::VirtualDisplay::start(true, 1280, 800);
  if (!display) return fail("no display: " + display.message());
  hz::e2e::AppSandbox sandbox;
  auto launched = hz::e2e::WebDriverSession::launch({HZ_APP_BINARY, {}, (*display)->name(), sandbox.env()});
  if (!launched) return fail("no window: " + launched.message());
  auto& app = *launched.value();
  if (!app.wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'")) return fail("no page");
  auto created = app.invoke("create_vault", {{"path", (sandbox.root() / "b.hxv").string()}, {"password", "mot de passe"}});
  if (!created || !created->contains("ok")) return fail("create_vault");
  // The payload returned by create_vault is reused with only its connections replaced, so the
  // other fields keep the values the application gave them.
  Json payload = (*created)["ok"];
  payload["connections"] = Json::array({rdp_connection(shadow.port(), shadow.password())});
  if (!app.invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}})) return fail("save_vault");
  (void)app.invoke("lock_vault");
  (void)app.navigate(*app.url());
  // Locking and reloading brings the page up as on a fresh start, and the vault is then opened
  // through the form. The script that follows sets the password with the prototype's own setter
  // and fires an input event, because a framework that tracks the field's value can ignore a plain
  // assignment.
  if (!app.wait_for("document.getElementById('unlock-password')", 15s)) return fail("no unlock screen");
  (void)app.execute(R"JS(
    const i = document.getElementById('unlock-password');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'mot de passe');
    i.dispatchEvent(new Event('input', {bubbles: true}));
    document.querySelector('.unlock-submit').click();
  )JS");
  // A listed row means the vault is open. The hooks are installed next, and only then does the
  // double click open the session, so its first batch is already counted.
  if (!app.wait_for("document.querySelector('.conn-row')", 20s)) return fail("no library");
  (void)app.execute(kInstrument);
  (void)app.execute("document.querySelector('.conn-row').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
  // More than half a screen has to be painted and one batch acknowledged. Without the second
  // condition the latency script could send its key events with a null session id.
  if (!app.wait_for("window.__hzBench.painted > 0.5 && window.__hzBench.sessionId", 30s)) return fail("no picture");
  std::this_thread::sleep_for(1s);

  // The first reading is taken just before flipping starts and the second before it stops, so
  // nearly all of the interval is spent flipping.
  auto start = app.execute(kCounters);
  colours.flip = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto end = app.execute(kCounters);
  colours.flip = false;
  if (!start || !end) return fail("counters");
  // Rates use the page's clock, not the nominal sleep, since the script calls take time too. If
  // painted goes from 20 to 320 over 5,000 ms, the rate is 60 screens/s.
  const double ms = (*end)[2].get<double>() - (*start)[2].get<double>();
  const double painted = ((*end)[0].get<double>() - (*start)[0].get<double>()) * 1000 / ms;
  const double batches = ((*end)[1].get<double>() - (*start)[1].get<double>()) * 1000 / ms;
  const double screens = ((*end)[0].get<double>() - (*start)[0].get<double>());
  // The time in putImageData is divided by screens, not calls, so a screen painted in several
  // pieces counts once. No painting gives 0 instead of a division by zero.
  const double put_ms = screens > 0 ? ((*end)[3].get<double>() - (*start)[3].get<double>()) / screens : 0;
  // Lets batches still on their way be painted. A late one would change the centre pixel and pass
  // for the answer to the first key press.
  std::this_thread::sleep_for(1s);

  // A round gives up after 3 s, so the default 15 rounds wait at most about 45 s plus ten frames
  // each. A round that gives up still counts, as roughly 3,000 ms. The pixel is checked once per
  // animation frame, which is also the resolution of the figures.
  app.set_script_timeout(120s);
  auto lat = app.execute_async(kLatency, Json::array({rounds}));
  if (!lat) return fail("latency: " + lat.message());
  std::printf("%-10s window: %.1f screens painted/s from %.1f batches/s; core alone: %.1f batches/s "
              "(window/core %.2f); putImageData %.1f ms a screen; rdp_input to changed pixel median %.0f ms (min %.0f, max %.0f)\n",
              geometry.c_str(), painted, batches, alone, alone > 0 ? painted / alone : 0.0, put_ms, (*lat)["median"].get<double>(),
              (*lat)["min"].get<double>(), (*lat)["max"].get<double>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  // Xlib is used from the ColourWindow threads, so its locking is set up before any other Xlib
  // call.
  XInitThreads();
  bool ok = true;
  // measure() stands before && so that the second size still runs when the first has failed; the
  // exit code is 1 if either did.
  for (const char* g : {"1920x1080", "1280x800"}) ok = measure(g, seconds, rounds) && ok;
  return ok ? 0 : 1;
}
