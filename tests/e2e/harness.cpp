/*
 * Starts the tested program on a private X display and drives its page over the WebDriver
 * protocol. Processes are owned by Process objects, which put a child in its own group and kill
 * that group when the child is reaped or the object dropped. A display is needed first; launch
 * then starts the program, waits for its inspector port, starts the driver aimed at that port and
 * opens a session. Later page calls are HTTP requests to that session, and their failures come
 * back through Result or Status.
 */
#include "e2e/harness.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "common/encoding.hpp"
#include "support/loopback.hpp"

extern char** environ;

namespace hz::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- processes ----

Result<Process> Process::spawn(const std::vector<std::string>& argv, const Env& overrides, int fd3, const std::string& log) {
  // The map merges both sources: the inherited environment goes in first, so an override replaces
  // a variable of the same name instead of standing beside it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so a value may contain more of them: "A=b=c" gives A and "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> env_text;
  for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // posix_spawn wants null-terminated pointer arrays. The pointers lead into env_text and
  // argv_copy, so both must be complete before their addresses are taken and must live until the
  // spawn.
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string out = log.empty() ? "/dev/null" : log;
  // File actions run in the order they were added: descriptor 1 is opened first and then copied to
  // 2, so output and errors share one open file.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The copy made by dup2 does not inherit close-on-exec, so a pipe created with O_CLOEXEC reaches
  // the child as descriptor 3 and nowhere else.
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that what it starts goes with it.
  posix_spawnattr_setpgroup(&attr, 0);
  // A child inherits the caller's blocked signals. The empty mask keeps a SIGTERM blocked in the
  // test from being blocked in the child as well.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The group and the mask set above take effect only when their flags are given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (err != 0) return make_error("cannot start " + argv[0] + ": " + std::strerror(err));
  Process p;
  p.pid_ = pid;
  return p;
}

// The source is left with -1, which wait() and stop() treat as no process, so a child has one
// owner at a time.
Process::Process(Process&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The process held so far is ended first; overwriting its pid would leave it running with no
    // owner.
    stop();
    pid_ = std::exchange(o.pid_, -1);
  }
  return *this;
}
Process::~Process() { stop(); }

// Polls without blocking so that the limit can be kept; a limit of 0 makes a single check. On a
// time-out the pid is kept, and the caller may wait again or stop the process.
Result<int> Process::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return make_error("no process");
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_t group = pid_;
      // Once reaped, the number may be given to another process, so a later stop() must not signal
      // it.
      pid_ = -1;
      ::kill(-group, SIGKILL);  // whatever it left in its group
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    if (r < 0) return make_error("waitpid failed");
    if (Clock::now() >= deadline) return make_error("time-out");
    std::this_thread::sleep_for(5ms);
  }
}

// Asks the whole group to end, allows its leader 3 s, then kills. The last SIGKILL is for members
// that outlived the leader, and a second call does nothing.
void Process::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  auto deadline = Clock::now() + 3s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

Result<int> run_to_end(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds limit,
                       std::string* output) {
  // Output goes through a file, not a pipe: a talkative child could fill a pipe and hang while
  // this function only waits for its end.
  std::string log;
  if (output) {
    char tmpl[] = "/tmp/hz-e2e-out-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) return make_error("mkstemp failed");
    ::close(fd);
    log = tmpl;
  }
  auto p = Process::spawn(argv, env, -1, log);
  if (!p) return p.error();
  auto r = p->wait(limit);
  // wait() leaves the child running on a time-out, so it is stopped before the output is read.
  if (!r) p->stop();
  if (output) {
    std::ifstream in(log);
    *output = std::string(std::istreambuf_iterator<char>(in), {});
    ::unlink(log.c_str());
  }
  return r;
}

// ---- display ----

std::unique_ptr<VirtualDisplay> VirtualDisplay::for_tests(const std::vector<std::string>& tools) {
  // A missing tool gives a null pointer and a line on stderr, which lets a fixture skip its tests
  // instead of failing them.
  for (const auto& tool : tools) {
    const std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "no display: %s missing\n", tool.c_str());
      return nullptr;
    }
  }
  auto d = start();
  if (!d) {
    std::fprintf(stderr, "no display: %s\n", d.message().c_str());
    return nullptr;
  }
  return std::move(d.value());
}

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::start(bool window_manager, int width, int height) {
  // Xvfb chooses a free display number itself and writes it to descriptor 3, the write end of this
  // pipe, so displays started in parallel need not agree on numbers.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error("pipe failed");
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  auto xvfb = Process::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
                             fds[1]);
  ::close(fds[1]);
  if (!xvfb) {
    ::close(fds[0]);
    return xvfb.error();
  }
  std::string number;
  auto deadline = Clock::now() + 15s;
  // The number may arrive in pieces, and the newline marks its end: "99\n" is trimmed to "99" and
  // becomes the display ":99".
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The parent has closed its own write end, so a read of 0 comes as soon as Xvfb exits and the
    // full 15 s are not spent.
    if (n <= 0) break;
    number.append(buf, std::size_t(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return make_error("Xvfb gave no display");
  auto d = std::unique_ptr<VirtualDisplay>(new VirtualDisplay());
  d->name_ = ":" + number;
  // The server is handed over before the window manager starts, so an early return below destroys
  // d and stops Xvfb with it.
  d->xvfb_ = std::move(xvfb.value());
  if (window_manager) {
    auto wm = Process::spawn({"openbox", "--sm-disable"}, {{"DISPLAY", d->name_}});
    if (!wm) return wm.error();
    d->wm_ = std::move(wm.value());
    // Ready once it announces itself on the root window.
    auto until = Clock::now() + 10s;
    for (;;) {
      std::string out;
      auto r = run_to_end({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", d->name_}}, 5s, &out);
      // xprop can exit with 0 even when the property is absent, so the text has to be checked too.
      if (r && *r == 0 && out.find("window id") != std::string::npos) break;
      if (Clock::now() >= until) return make_error("openbox did not start");
      std::this_thread::sleep_for(20ms);
    }
  }
  return d;
}

// ---- sandbox ----

AppSandbox::AppSandbox() {
  char tmpl[] = "/tmp/hz-e2e-XXXXXX";
  char* made = ::mkdtemp(tmpl);
  root_ = made ? made : "/tmp/hz-e2e-fallback";
  for (const char* sub : {"runtime", "config", "data", "cache"}) fs::create_directories(root_ / sub);
  // The XDG rules ask for a runtime directory that its owner alone can enter, so the mode is
  // replaced and not merely extended.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

AppSandbox::~AppSandbox() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

Env AppSandbox::env() const {
  // Points the XDG directories into the sandbox, so a program that honours them keeps its files
  // apart from the user's own.
  return {{"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_CACHE_HOME", (root_ / "cache").string()},
          {"NO_AT_BRIDGE", "1"}};
}

// ---- WebDriver ----

namespace {

// Inodes of the IPv4 TCP sockets whose local port is `port`, listening ones or the others.
std::vector<std::string> tcp_inodes(int port, bool listening) {
  std::vector<std::string> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // Each queue pair and timer pair is joined by a colon and reads as one word, which makes the
    // inode the tenth field.
    std::istringstream f(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // Addresses look like "0100007F:1F90": the part after the colon is the port in hexadecimal,
    // here 8080.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    // State 0A is LISTEN. Inode 0 marks a socket that no process holds any more, such as one in
    // TIME_WAIT.
    if ((state == "0A") == listening && inode != "0") out.push_back(inode);
  }
  return out;
}

bool holds_socket(pid_t pid, const std::string& inode) {
  std::error_code ec;
  // The links under /proc/<pid>/fd read like "socket:[12345]", which ties an inode from the TCP
  // table to a process.
  const std::string want = "socket:[" + inode + "]";
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    auto target = fs::read_symlink(it->path(), ec);
    if (!ec && target.string() == want) return true;
    // A descriptor can be closed between the listing and the reading of its link; clearing the
    // error lets the scan go on to the next one.
    ec.clear();
  }
  return false;
}

}  // namespace

// Waits until the process listens on the port itself. Someone else on it, or the process gone,
// ends the wait at once.
static Status wait_listening(Process& p, int port, std::chrono::milliseconds limit, const std::string& what) {
  const std::string where = what + " on port " + std::to_string(port);
  for (auto deadline = Clock::now() + limit;;) {
    auto inodes = tcp_inodes(port, true);
    for (auto& inode : inodes)
      if (holds_socket(p.pid(), inode)) return {};
    // Reached when the port has listeners but none of them belongs to p.
    if (!inodes.empty()) {
      std::string owner = tcp_socket_owner(port, true);
      return make_error(where + ": the port was taken by " + (owner.empty() ? "another process" : owner));
    }
    // A zero limit only asks whether the process has ended; an error here means it still runs.
    // When it has ended, this call also reaps it.
    if (auto ended = p.wait(0ms)) return make_error(where + ": ended with status " + std::to_string(*ended) + " before listening");
    if (Clock::now() >= deadline)
      return make_error(where + ": not listening after " + std::to_string(limit.count()) + " ms");
    std::this_thread::sleep_for(20ms);
  }
}

// Gives "pid command" for the first holder found. The result is empty when nobody has the port or
// when the holder's descriptors may not be read, as with another user's process.
std::string tcp_socket_owner(int port, bool listening) {
  auto inodes = tcp_inodes(port, listening);
  if (inodes.empty()) return {};
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the all-digit names under /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = pid_t(std::stol(name));
    for (auto& inode : inodes)
      if (holds_socket(pid, inode)) {
        std::ifstream comm(it->path() / "comm");
        std::string command;
        std::getline(comm, command);
        return name + " " + command;
      }
  }
  return {};
}

namespace {

// curl may deliver an answer in several pieces, so they are appended; returning a smaller count
// than was offered would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

Result<Json> WebDriverSession::request(const std::string& method, const std::string& path, const Json* body,
                                       std::chrono::milliseconds limit) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return make_error("curl init failed");
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  // curl does not copy the POSTFIELDS data, so payload has to stay alive until the transfer is
  // done.
  std::string payload = body ? body->dump() : std::string();
  std::string response;
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // Keeps a proxy named in the environment from receiving these loopback calls.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, long(limit.count()));
  if (body) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(payload.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) return make_error(std::string("webdriver request failed: ") + curl_easy_strerror(rc));
  // The false argument turns a parse error into a discarded value instead of an exception, and the
  // test for an object then rejects it.
  auto j = Json::parse(response, nullptr, false);
  if (!j.is_object() || !j.contains("value")) return make_error("webdriver answer unreadable: " + response);
  const Json& v = j["value"];
  // An HTTP error status does not make curl fail here, so a WebDriver error is recognised by the
  // "error" member of its value.
  if (v.is_object() && v.contains("error"))
    return make_error("webdriver: " + v["error"].get<std::string>() + " " + v.value("message", std::string()));
  return v;
}

// The processes are stored in members as soon as they start, so after a failure at any later step
// the destructor still stops them.
Status WebDriverSession::start(const LaunchOptions& o) {
  // The program opens its inspector on a port of our choosing and the driver is aimed at it: when
  // the driver picks that port itself, it frees it again and knocks on it until the program binds
  // it, so any server started meanwhile by another test could take it and get the driver's calls.
  const int inspector = test::free_loopback_port();
  if (inspector == 0) return make_error("no free port for the inspector");
  Env env = o.env;
  env["DISPLAY"] = o.display;
  env["HZ_AUTOMATION"] = "1";
  // Without it GTK's accessibility bridge starts an at-spi bus that outlives the test.
  env["NO_AT_BRIDGE"] = "1";
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  std::vector<std::string> argv{o.binary};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  auto app = Process::spawn(argv, env);
  if (!app) return app.error();
  app_ = std::move(app.value());
  // The driver connects to the inspector, so the port must be open, and held by this very program,
  // before the driver starts.
  HZ_TRY(wait_listening(app_, inspector, o.start_limit, o.binary));

  // Picked only now, while the inspector is already listening, so the two ports cannot be the
  // same.
  port_ = test::free_loopback_port();
  if (port_ == 0) return make_error("no free port for WebKitWebDriver");
  auto driver = Process::spawn(
      {"WebKitWebDriver", "--port=" + std::to_string(port_), "--target=127.0.0.1:" + std::to_string(inspector)}, {});
  if (!driver) return driver.error();
  driver_ = std::move(driver.value());
  HZ_TRY(wait_listening(driver_, port_, o.start_limit, "WebKitWebDriver"));

  Json caps = {{"capabilities", {{"alwaysMatch", Json::object()}}}};
  auto r = request("POST", "/session", &caps, o.start_limit);
  if (!r) return make_error("new session: " + r.message());
  session_ = r->value("sessionId", std::string());
  if (session_.empty()) return make_error("webdriver gave no session");
  return {};
}

// A free port can be taken by someone else before it is bound, so up to three attempts are made,
// each with new ports. A failed session is destroyed at the end of its pass, which stops its
// processes before the next begins, and the messages add up for the final error.
Result<std::unique_ptr<WebDriverSession>> WebDriverSession::launch(const LaunchOptions& o) {
  constexpr int kAttempts = 3;
  std::string failures;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto s = std::unique_ptr<WebDriverSession>(new WebDriverSession());
    auto started = s->start(o);
    if (started) return s;
    if (!failures.empty()) failures += "; ";
    failures += "attempt " + std::to_string(attempt) + ": " + started.message();
    std::fprintf(stderr, "e2e: session start failed, %s\n", failures.c_str());
  }
  return make_error("no WebDriver session after " + std::to_string(kAttempts) + " attempts (" + failures + ")");
}

WebDriverSession::~WebDriverSession() {
  // The session is closed while the driver can still answer; it is empty if start() failed
  // earlier. A failure is ignored because both processes are stopped next anyway.
  if (!session_.empty()) (void)request("DELETE", "/session/" + session_, nullptr, 10s);
  driver_.stop();
  app_.stop();
}

Result<Json> WebDriverSession::execute(const std::string& script, const Json& args) {
  // args is a JSON array whose items the script sees as arguments[0], arguments[1] and so on.
  Json body = {{"script", script}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/sync", &body);
}

Result<Json> WebDriverSession::execute_async(const std::string& script, const Json& args) {
  // The script must call the function that the driver adds after the given arguments; its value
  // becomes the result.
  Json body = {{"script", script}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/async", &body);
}

Result<Json> WebDriverSession::invoke(const std::string& command, const Json& args) {
  // Two arguments are passed, so the driver's callback is arguments[2]. A rejected promise is
  // reported as {err: ...}: a failed Result therefore means trouble with the request or the
  // script, not a command that was refused.
  return execute_async(
      "const done = arguments[2];"
      "window.__HZ_BRIDGE__.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: e}));",
      Json::array({command, args}));
}

Status WebDriverSession::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    // The !! turns any JavaScript value into a boolean. A script error counts as not yet true, so
    // an element still missing during a reload is simply tried again. The test comes before the
    // deadline check and runs at least once.
    auto r = execute("return !!(" + expression + ");");
    if (r && r->is_boolean() && r->get<bool>()) return {};
    if (Clock::now() >= deadline) return make_error("condition not met: " + expression);
    std::this_thread::sleep_for(20ms);
  }
}

Result<std::string> WebDriverSession::title() {
  auto r = request("GET", "/session/" + session_ + "/title", nullptr);
  if (!r) return r.error();
  // An answer that is not text becomes an empty string rather than an error.
  return r->is_string() ? r->get<std::string>() : std::string();
}

Result<std::string> WebDriverSession::url() {
  auto r = request("GET", "/session/" + session_ + "/url", nullptr);
  if (!r) return r.error();
  return r->is_string() ? r->get<std::string>() : std::string();
}

Status WebDriverSession::navigate(const std::string& url) {
  Json body = {{"url", url}};
  auto r = request("POST", "/session/" + session_ + "/url", &body);
  if (!r) return r.error();
  return {};
}

Result<std::string> WebDriverSession::screenshot_png() {
  auto r = request("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!r) return r.error();
  if (!r->is_string()) return make_error("screenshot is not text");
  // WebDriver sends the picture as base64 text, which is turned back into the PNG's bytes here.
  auto bytes = base64_decode(r->get<std::string>());
  if (!bytes) return make_error("base64 invalide : " + bytes.message());
  return std::string(bytes->begin(), bytes->end());
}

void WebDriverSession::set_script_timeout(std::chrono::milliseconds limit) {
  // Limits in milliseconds how long a script may run, which matters above all to execute_async,
  // whose script may wait for its callback.
  Json body = {{"script", limit.count()}};
  (void)request("POST", "/session/" + session_ + "/timeouts", &body);
}

Result<Image> decode_png(std::string_view png) {
  png_image img{};
  // libpng checks this field when reading begins, so it has to be set first.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return make_error("not a PNG");
  // Set between begin and finish, this makes libpng convert whatever the file holds to 4 bytes per
  // pixel: a 100 by 50 picture fills 20000 bytes.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = int(img.width);
  out.height = int(img.height);
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return make_error("PNG unreadable");
  }
  return out;
}

std::size_t distinct_colours(const Image& image, std::size_t stop_at) {
  // Packs a pixel into one number, so 0a 0d 13 ff becomes 0x0a0d13ff. Counting ends at stop_at,
  // which makes the result a capped count: with a cap of 8, a photograph gives 8.
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < image.rgba.size() && seen.size() < stop_at; i += 4)
    seen.insert(std::uint32_t(image.rgba[i]) << 24 | std::uint32_t(image.rgba[i + 1]) << 16 |
                std::uint32_t(image.rgba[i + 2]) << 8 | image.rgba[i + 3]);
  return seen.size();
}

Result<int> count_windows(const std::string& display, const std::string& title) {
  std::string out;
  // xdotool reads the name as a regular expression; the anchors keep longer titles that merely
  // contain this one from matching. It prints one window id per line, so newlines are counted. It
  // also exits with a failure status when nothing matches, which is why only r itself is checked.
  auto r = run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, {{"DISPLAY", display}}, 5s,
                      &out);
  if (!r) return r.error();
  int n = 0;
  for (char c : out)
    if (c == '\n') ++n;
  return n;
}

std::string describe_windows(const std::string& display, const std::string& title) {
  std::string ids;
  (void)run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, {{"DISPLAY", display}}, 5s, &ids);
  std::string out;
  std::istringstream lines(ids);
  // Asks for the owner of one window at a time; if that fails, the line is still written with
  // whatever came back as the pid.
  for (std::string id; std::getline(lines, id);) {
    std::string pid;
    (void)run_to_end({"xdotool", "getwindowpid", id}, {{"DISPLAY", display}}, 5s, &pid);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    out += "window " + id + " pid " + pid + "\n";
  }
  return out;
}

Json connection_record(const ConnectionRecord& c) {
  // A fixed time keeps the records the same from one run to the next.
  const std::string at = "2026-01-01T00:00:00.000Z";
  return {{"id", c.id},
          {"name", c.name},
          {"host", c.host},
          {"port", c.port},
          {"protocol", c.protocol},
          {"username", c.username},
          {"password", c.password},
          {"folderId", c.folder_id},
          {"tags", c.tags},
          {"os", "auto"},
          {"display", {{"resolution", "fullscreen"}, {"colorDepth", 32}}},
          {"redirections", {{"clipboard", c.clipboard}, {"printers", false}, {"drives", false}}},
          {"notes", ""},
          {"createdAt", at},
          {"modifiedAt", at}};
}

}  // namespace hz::e2e
