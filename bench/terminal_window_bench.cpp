// The terminal in the real window beside packaged native terminals (xterm, st), on one Xvfb display,
// each over the same `ssh` to the same sshd on 127.0.0.1, every figure read from the screen's pixels:
//   - `cat` of a large file in a full-size pane: Enter to the cleared screen after it;
//   - key echo, key press (XTEST) to changed pixels, at rest and while another pane runs a `cat`;
//   - Ctrl+C during a flood to the prompt on the screen;
//   - CPU of the terminal's processes while it sits open and focused at a prompt.
// The prompt clears the screen, so "done" is the same picture in every terminal. Rounds are
// interleaved (ours, xterm, st, then again) and the figures are medians over the rounds.
//   terminal_window_bench [rounds] [MiB]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/screen_watch.hpp"
#include "sshd_fixture.hpp"
#include "support/files.hpp"

using hz::e2e::Json;
using hz::e2e::Rect;
using hz::e2e::ScreenClock;
using namespace std::chrono_literals;

namespace {

double ms_between(ScreenClock::time_point a, ScreenClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double worst(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// CPU ticks (user + system) of a process and all its descendants.
long long tree_ticks(pid_t root, bool root_only = false) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long long> ticks;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int i = 0; i < 9; ++i) rest >> skip;
    rest >> utime >> stime;
    const pid_t pid = std::stoi(name);
    parent[pid] = static_cast<pid_t>(ppid);
    ticks[pid] = utime + stime;
  }
  long long sum = 0;
  for (const auto& [pid, t] : ticks) {
    if (root_only && pid != root) continue;
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        sum += t;
        break;
      }
    }
  }
  return sum;
}

// One terminal under test: where its text area is, how it gets the keys, which processes are its.
struct Pane {
  Rect area;
  std::function<void()> focus;
};

struct Terminal {
  std::string name;
  Pane full;      // a full-size pane at a prompt
  Pane flood;     // another pane, for the output that runs while full echoes keys
  pid_t pid = -1;  // the root of its processes
  std::function<void()> split;  // puts `full` and `flood` side by side, if they share a window
};

// The top rows of a pane, where the prompt sits after the screen is cleared.
Rect top_rows(const Rect& r) { return Rect{r.x, r.y, r.width - 20, std::min(r.height, 60)}; }
// The pane without its right edge (a scroll bar may fade there).
Rect body(const Rect& r) { return Rect{r.x, r.y, r.width - 20, r.height}; }

class Bench {
 public:
  Bench(hz::e2e::ScreenWatch& watch, double mib) : watch_(watch), mib_(mib) {}

  // Key press to changed pixels in the top rows of the pane, one key at a time.
  std::vector<double> echo(const Pane& p, int keys) {
    p.focus();
    std::vector<double> out;
    for (int i = 0; i < keys; ++i) {
      const auto still = watch_.settle(top_rows(p.area), 700ms);
      const auto sent = watch_.press("q");
      const auto shown = watch_.wait_change(top_rows(p.area), still, 3s);
      if (shown) out.push_back(ms_between(sent, *shown));
      else std::fprintf(stderr, "no echo on the screen within 3 s\n");
    }
    watch_.press("u", true);
    std::this_thread::sleep_for(200ms);
    return out;
  }

  // Starts a flood in the pane: the command typed, then Enter, then the first rows on the screen.
  std::optional<ScreenClock::time_point> start(const Pane& p, const std::string& command) {
    p.focus();
    watch_.type(command);
    std::this_thread::sleep_for(300ms);
    const auto enter = watch_.press("Return");
    for (auto until = ScreenClock::now() + 20s; ScreenClock::now() < until; std::this_thread::sleep_for(10ms))
      if (!watch_.blank(body(p.area), 0.3)) return enter;
    return std::nullopt;
  }

  double cat(const Pane& p) {
    auto enter = start(p, "cat gros.txt");
    if (!enter) return -1;
    auto done = watch_.wait_blank(body(p.area), 0.3, 900s, 25ms);
    return done ? mib_ / (ms_between(*enter, *done) / 1000.0) : -1;
  }

  double interrupt(const Pane& p) {
    if (!start(p, "cat gros.txt gros.txt gros.txt gros.txt")) return -1;
    std::this_thread::sleep_for(1500ms);
    const auto sent = watch_.press("c", true);
    auto done = watch_.wait_blank(body(p.area), 0.3, 120s, 5ms);
    return done ? ms_between(sent, *done) : -1;
  }

  // Echo in `full` while `flood` prints; the flood is stopped after.
  std::vector<double> echo_during(const Terminal& t, int keys) {
    if (!start(t.flood, "cat gros.txt gros.txt gros.txt gros.txt")) return {};
    std::this_thread::sleep_for(500ms);
    auto out = echo(t.full, keys);
    t.flood.focus();
    watch_.press("c", true);
    watch_.wait_blank(body(t.flood.area), 0.3, 120s, 25ms);
    return out;
  }

  // Share of one core used by the terminal's processes while it sits focused at a prompt.
  double idle(const Terminal& t, std::chrono::seconds span) {
    t.full.focus();
    std::this_thread::sleep_for(2s);
    const long long a = tree_ticks(t.pid), own_a = tree_ticks(t.pid, true);
    std::this_thread::sleep_for(span);
    const long long b = tree_ticks(t.pid), own_b = tree_ticks(t.pid, true);
    const double per_core = double(::sysconf(_SC_CLK_TCK)) * double(span.count()) / 100.0;
    last_idle_own = double(own_b - own_a) / per_core;
    return double(b - a) / per_core;
  }
  double last_idle_own = 0;  // the root process alone (for ours: the core, without the web view's processes)

 private:
  hz::e2e::ScreenWatch& watch_;
  double mib_;
};

Json connection(const std::string& id, const std::string& name, std::uint16_t port, const std::string& user,
                const std::string& password) {
  return hz::e2e::connection_record({.id = id, .name = name, .port = port, .username = user, .password = password});
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

struct Figures {
  std::vector<double> cat, rest, during, interrupt, idle;
};

void print_row(const char* what, const char* unit, const std::map<std::string, Figures>& f,
               std::vector<double> Figures::*field, bool show_worst) {
  std::printf("%-34s", what);
  const double ours = median(f.at("halvex").*field);
  for (const char* name : {"halvex", "xterm", "st"}) {
    if (!f.count(name)) continue;
    const auto& v = f.at(name).*field;
    std::printf("  %-8s %7.1f %s", name, median(v), unit);
    if (show_worst) std::printf(" (worst %.0f)", worst(v));
  }
  for (const char* name : {"xterm", "st"}) {
    if (!f.count(name)) continue;
    const double theirs = median(f.at(name).*field);
    if (theirs > 0 && ours > 0) std::printf("  ours = %.2fx %s's", ours / theirs, name);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int size_mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  if (!hz::test::sshd_fixture_available()) return fail("needs root and sshd");
  for (const char* tool : {"xterm", "stterm", "Xvfb", "openbox", "xdotool", "WebKitWebDriver"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
      return fail(std::string(tool) + " missing (scripts/setup.sh installs it)");

  auto display = hz::e2e::VirtualDisplay::start(true, 3400, 1000);
  if (!display) return fail("no display: " + display.message());
  const std::string dpy = (*display)->name();
  auto watch_made = hz::e2e::ScreenWatch::open(dpy);
  if (!watch_made) return fail(watch_made.message());
  auto& watch = **watch_made;

  auto server = hz::test::SshdServer::start();
  if (!server) return fail("sshd: " + server.message());
  auto& sshd = **server;
  auto made_user = hz::test::TestUser::create("hzbench");
  if (!made_user) return fail("user: " + made_user.message());
  auto& user = **made_user;
  hz::e2e::AppSandbox sandbox;
  const auto key = sandbox.root() / "id_bench";
  if (!hz::test::make_key_pair(key.string(), "ed25519", "")) return fail("ssh-keygen");
  if (!sshd.authorize_key(user.name(), hz::test::read_text(key.string() + ".pub"))) return fail("authorized key");
  // The prompt clears the screen: every terminal's "done" is the same picture.
  const auto big = user.home() / "gros.txt";
  const std::string setup = "printf 'PS1=\"$(printf \"\\\\033[H\\\\033[2J\")$ \"\\n' > '" + (user.home() / ".profile").string() +
                            "' && head -c " + std::to_string(size_mib * 786432LL) + " /dev/urandom | base64 > '" +
                            big.string() + "' && chown " + user.name() + " '" + big.string() + "' '" +
                            (user.home() / ".profile").string() + "'";
  if (hz::test::run_program({"/bin/sh", "-c", setup}) != 0) return fail("test file");
  const double mib = double(std::filesystem::file_size(big)) / (1024.0 * 1024.0);

  // Our window, on the left of the display.
  auto launched = hz::e2e::WebDriverSession::launch({HZ_APP_BINARY, {}, dpy, sandbox.env()});
  if (!launched) return fail("no window: " + launched.message());
  auto& app = **launched;
  if (!app.wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'")) return fail("no page");
  auto created = app.invoke("create_vault", {{"path", (sandbox.root() / "b.hxv").string()}, {"password", "mot de passe"}});
  if (!created || !created->contains("ok")) return fail("create_vault");
  Json payload = (*created)["ok"];
  payload["connections"] = Json::array({connection("c-flux", "flux", sshd.port(), user.name(), user.password()),
                                        connection("c-echo", "écho", sshd.port(), user.name(), user.password())});
  if (!app.invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}})) return fail("save_vault");
  (void)app.invoke("lock_vault");
  (void)app.navigate("zuvova://app/index.html");
  if (!app.wait_for("document.getElementById('unlock-password')", 15s)) return fail("no unlock screen");
  (void)app.execute(R"JS(
    const i = document.getElementById('unlock-password');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'mot de passe');
    i.dispatchEvent(new Event('input', {bubbles: true}));
    document.querySelector('.unlock-form').requestSubmit();
  )JS");
  if (!app.wait_for("document.querySelector('.conn-row')", 20s)) return fail("no library");
  (void)app.execute(hz::test::read_file(std::filesystem::path(HZ_SOURCE_DIR) / "tests/e2e/terminal-probe.js"));
  auto ours_window = watch.find_window("^Halvex Zuvova$", 10s);
  if (!ours_window) return fail(ours_window.message());
  watch.move(*ours_window, 0, 0, 1280, 800);
  std::this_thread::sleep_for(1s);
  auto open_tab = [&](const std::string& id) {
    (void)app.execute("document.querySelector(`.conn-row[data-conn-id=\"${arguments[0]}\"]`)"
                      ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));",
                      Json::array({id}));
    return app.wait_for("window.__hzTerm.tabStatus(" + Json(id).dump() + ") === 'connected'", 20s).ok();
  };
  if (!open_tab("c-flux")) return fail("no session");
  std::this_thread::sleep_for(1500ms);
  auto pane_rect = [&](const std::string& id) -> Rect {
    auto origin = watch.client_rect(*ours_window);
    auto r = app.execute("const e = document.querySelector(`.session-view[data-connection-id=\"${arguments[0]}\"] "
                         ".xterm-screen`).getBoundingClientRect(); return [e.x, e.y, e.width, e.height];",
                         Json::array({id}));
    if (!origin || !r) return {};
    Rect pane{origin->x + int((*r)[0].get<double>()), origin->y + int((*r)[1].get<double>()),
              int((*r)[2].get<double>()), int((*r)[3].get<double>())};
    // The grid may pass the window's edge by part of a row.
    pane.height = std::min(pane.height, origin->y + origin->height - pane.y);
    return pane;
  };
  auto pane_focus = [&](const std::string& id) {
    return [&, id] {
      watch.focus(*ours_window);
      if (!app.wait_for("window.__hzTerm.focus(" + Json(id).dump() + ")", 5s))
        std::fprintf(stderr, "the terminal %s did not take the focus\n", id.c_str());
      std::this_thread::sleep_for(100ms);
    };
  };
  // The pane's size from the shell itself (the prompt clears the screen, so the answer waits a little).
  pane_focus("c-flux")();
  watch.type("stty size | sed 's/^/TAILLE /'; sleep 3\n");
  int rows = 27, cols = 123;
  if (app.wait_for("window.__hzTerm.rows('c-flux').some(r => /^TAILLE \\d+ \\d+$/.test(r))", 10s)) {
    auto line = app.execute("return window.__hzTerm.rows('c-flux').find(r => /^TAILLE \\d+ \\d+$/.test(r));");
    if (line && line->is_string()) std::sscanf(line->get<std::string>().c_str(), "TAILLE %d %d", &rows, &cols);
  }
  std::this_thread::sleep_for(3s);
  auto gl = app.execute(R"JS(
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    const view = document.querySelector('.session-view[data-connection-id="c-flux"]');
    return [gl ? String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER)) : 'none',
            view.querySelector('.xterm-rows') ? 'DOM' : view.querySelector('canvas') ? 'WebGL' : '?'];
  )JS");
  if (gl && gl->is_array())
    std::printf("WebGL in this web view: %s; the terminal's renderer: %s\n", (*gl)[0].get<std::string>().c_str(),
                (*gl)[1].get<std::string>().c_str());
  std::printf("full-size pane %dx%d; %.1f MiB file; %d rounds; figures are medians over the rounds, on a machine "
              "shared with other work\n",
              cols, rows, mib, rounds);
  std::fflush(stdout);

  std::vector<Terminal> terms;
  Terminal ours{"halvex", {pane_rect("c-flux"), pane_focus("c-flux")}, {{}, pane_focus("c-echo")}, app.app_pid(), {}};
  terms.push_back(ours);

  // The native terminals: a full-size window and a smaller one beside it for the flood.
  std::vector<hz::e2e::Process> natives;
  const std::vector<std::string> ssh = {"ssh", "-i", key.string(), "-p", std::to_string(sshd.port()),
                                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                        "-o", "LogLevel=ERROR", user.name() + "@127.0.0.1"};
  auto native = [&](const std::string& kind, const std::string& title, int c, int r, int x, int y) -> Pane {
    std::vector<std::string> argv;
    const std::string geometry = std::to_string(c) + "x" + std::to_string(r) + "+" + std::to_string(x) + "+" +
                                 std::to_string(y);
    if (kind == "xterm")
      argv = {"xterm", "-T", title, "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "10", "-e"};
    else
      argv = {"stterm", "-t", title, "-g", geometry, "-f", "DejaVu Sans Mono:pixelsize=13", "-e"};
    argv.insert(argv.end(), ssh.begin(), ssh.end());
    auto p = hz::e2e::Process::spawn(argv, {{"DISPLAY", dpy}});
    if (!p) return {};
    natives.push_back(std::move(p.value()));
    auto w = watch.find_window("^" + title + "$", 10s);
    if (!w) return {};
    auto area = watch.client_rect(*w);
    const unsigned long id = *w;
    Pane pane{area ? Rect{area->x + 2, area->y + 2, area->width - 4, area->height - 4} : Rect{},
              [&watch, id] {
                watch.focus(id);
                std::this_thread::sleep_for(100ms);
              }};
    // Logged in once the prompt shows.
    const auto still = watch.settle(top_rows(pane.area), 200ms);
    watch.wait_change(top_rows(pane.area), still, 20s);
    std::this_thread::sleep_for(500ms);
    return pane;
  };
  // HZ_BENCH_OURS_ONLY=1 leaves the native terminals out (for a quicker look at ours alone).
  const bool natives_too = !std::getenv("HZ_BENCH_OURS_ONLY");
  for (const auto& [kind, x] : {std::pair<std::string, int>{"xterm", 1300}, {"st", 2350}}) {
    if (!natives_too) break;
    Terminal t{kind, native(kind, "hzbench-" + kind + "-a", cols, rows, x, 0),
               native(kind, "hzbench-" + kind + "-b", cols / 2, rows * 3 / 4, x, 500), -1, {}};
    if (t.full.area.width <= 0 || t.flood.area.width <= 0 || natives.size() < 2) return fail(kind + " did not start");
    t.pid = natives[natives.size() - 2].pid();
    terms.push_back(t);
  }

  Bench bench(watch, mib);
  std::map<std::string, Figures> fig;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& t : terms) {
      auto& f = fig[t.name];
      auto rest = bench.echo(t.full, 8);
      f.rest.insert(f.rest.end(), rest.begin(), rest.end());
      f.idle.push_back(bench.idle(t, 10s));
      const double idle_own = bench.last_idle_own;
      f.cat.push_back(bench.cat(t.full));
      f.interrupt.push_back(bench.interrupt(t.full));
      std::printf("round %d %-7s cat %.1f MiB/s, echo at rest %.0f ms, Ctrl+C %.0f ms, idle %.2f%% of a core "
                  "(%.2f%% in its first process)\n",
                  round + 1, t.name.c_str(), f.cat.back(), median(rest), f.interrupt.back(), f.idle.back(), idle_own);
      std::fflush(stdout);
    }
  }

  // Where our echo time goes at rest: per hop, from the key press to the pixels.
  {
    auto& t = terms[0];
    (void)app.execute("return window.__hzTerm.hopProbe('c-flux');");
    t.full.focus();
    std::vector<double> press, key, sent, output, dom, pixels;
    for (int i = 0; i < 8; ++i) {
      const auto still = watch.settle(top_rows(t.full.area), 700ms);
      const double at = epoch_ms();
      const auto sent_at = watch.press("q");
      auto shown = watch.wait_change(top_rows(t.full.area), still, 3s);
      if (!shown) continue;
      press.push_back(at);
      pixels.push_back(at + ms_between(sent_at, *shown));
    }
    watch.press("u", true);
    auto hops = app.execute("return window.__hzTerm.hops();");
    if (hops && hops->is_array()) {
      // Each hop from the stamp before it, for the keys whose stamps the page took.
      std::vector<double> a, b, c, d, e;
      for (std::size_t i = 0; i < press.size() && i < hops->size(); ++i) {
        const auto& h = (*hops)[i];
        auto at = [&](const char* k) { return h.contains(k) ? h[k].get<double>() : -1.0; };
        const double key = at("key"), sent = at("sent"), output = at("output"), dom = at("dom");
        if (key > 0) a.push_back(key - press[i]);
        if (key > 0 && sent > 0) b.push_back(sent - key);
        if (sent > 0 && output > 0) c.push_back(output - sent);
        if (output > 0 && dom > 0) d.push_back(dom - output);
        if (dom > 0) e.push_back(pixels[i] - dom);
      }
      std::printf("echo hops at rest (median ms): X press->keydown %.1f, keydown->ssh_write %.1f (page), "
                  "ssh_write->output decoded %.1f (bridge, core, ssh, sshd and back), output->terminal rows "
                  "changed %.1f (parse and the emulator's frame), rows->pixels %.1f (painting and compositing)\n",
                  median(a), median(b), median(c), median(d), median(e));
    }
  }

  // Echo while another pane prints: ours split side by side, the natives in a second window.
  {
    (void)app.execute("document.querySelector('.tab-library').click();");
    if (!app.wait_for("document.querySelector('.conn-row')", 5s) || !open_tab("c-echo")) return fail("second tab");
    (void)app.execute(R"JS(
      const tab = document.querySelector('.tab[data-connection-id="c-echo"]');
      tab.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 50, clientY: 50}));
      [...document.querySelectorAll('.context-menu [role=menuitem]')].find(i => i.textContent.includes('flux')).click();
    )JS");
    if (!app.wait_for("document.querySelector('.session-view.split-left')", 5s)) return fail("no split");
    std::this_thread::sleep_for(1500ms);
    terms[0].full = {pane_rect("c-echo"), pane_focus("c-echo")};
    terms[0].flood = {pane_rect("c-flux"), pane_focus("c-flux")};
    // The echo pane's prompt was drawn before the split: a fresh one, cleared at its new size.
    terms[0].full.focus();
    watch.press("Return");
    std::this_thread::sleep_for(500ms);
  }
  for (int round = 0; round < rounds; ++round) {
    for (const auto& t : terms) {
      auto during = bench.echo_during(t, 8);
      fig[t.name].during.insert(fig[t.name].during.end(), during.begin(), during.end());
      std::printf("round %d %-7s echo during a cat in another pane %.0f ms (worst %.0f)\n", round + 1, t.name.c_str(),
                  median(during), worst(during));
      std::fflush(stdout);
    }
  }

  std::printf("\n");
  print_row("cat in a full-size pane", "MiB/s", fig, &Figures::cat, false);
  print_row("key echo to pixels at rest", "ms", fig, &Figures::rest, true);
  print_row("key echo during a cat elsewhere", "ms", fig, &Figures::during, true);
  print_row("Ctrl+C to prompt during a flood", "ms", fig, &Figures::interrupt, false);
  print_row("idle and focused, % of a core", "%", fig, &Figures::idle, false);
  return 0;
}
