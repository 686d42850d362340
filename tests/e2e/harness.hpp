#pragma once
// End-to-end harness: drives the real program window under a private Xvfb through WebKitWebDriver.
//
//   auto display = hz::e2e::VirtualDisplay::start();          // Xvfb on a free display + openbox
//   hz::e2e::AppSandbox sandbox;                               // private XDG runtime/config folders
//   auto app = hz::e2e::WebDriverSession::launch({.binary = HZ_APP_BINARY, .args = {},
//                                                 .display = display->name(), .env = sandbox.env()});
//   app->wait_for("document.getElementById('root').childElementCount > 0");
//   auto r = app->invoke("get_device_id", {});                // {"ok": value} or {"err": "texte"}
//   app->execute("document.querySelector('button').click()");
//   auto png = app->screenshot_png();
//
// The program lets WebDriver in only when HZ_AUTOMATION=1 is in its environment (the harness sets
// it). Every process started here is stopped by its pid when its owner goes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace hz::e2e {

using Json = nlohmann::json;
using Env = std::map<std::string, std::string>;

// A connection record with every key the front end writes, for vaults a test builds through the core.
struct ConnectionRecord {
  std::string id{};
  std::string name{};
  std::string host = "127.0.0.1";
  int port = 22;
  std::string protocol = "ssh";
  std::string username{};
  std::string password{};
  Json folder_id = nullptr;
  Json tags = Json::array();
  bool clipboard = true;
};
Json connection_record(const ConnectionRecord& c);

// A child process, killed (SIGTERM, then SIGKILL) and reaped when dropped.
class Process {
 public:
  static Result<Process> spawn(const std::vector<std::string>& argv, const Env& env_overrides,
                               int fd3_write_end = -1, const std::string& log_path = {});
  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  ~Process();
  pid_t pid() const { return pid_; }
  // The exit status, or an error after the time-out (the process is left running).
  Result<int> wait(std::chrono::milliseconds limit);
  void stop();

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; its exit status, or an error after the time-out (the process is killed).
Result<int> run_to_end(const std::vector<std::string>& argv, const Env& env_overrides,
                       std::chrono::milliseconds limit, std::string* output = nullptr);

class VirtualDisplay {
 public:
  // Xvfb picks a free display itself (-displayfd); a window manager is needed for full screen and
  // minimum sizes.
  static Result<std::unique_ptr<VirtualDisplay>> start(bool window_manager = true, int width = 1280,
                                                       int height = 800);
  // For a test suite: none (with the reason on standard error) when one of the tools is missing
  // or the display does not start, so the suite can skip.
  static std::unique_ptr<VirtualDisplay> for_tests(
      const std::vector<std::string>& tools = {"Xvfb", "WebKitWebDriver", "openbox", "xdotool"});
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::string name_;
  Process xvfb_;
  Process wm_;
};

// Private XDG folders for one run, removed at the end.
class AppSandbox {
 public:
  AppSandbox();
  ~AppSandbox();
  AppSandbox(const AppSandbox&) = delete;
  AppSandbox& operator=(const AppSandbox&) = delete;
  const std::filesystem::path& root() const { return root_; }
  // XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME under root().
  Env env() const;

 private:
  std::filesystem::path root_;
};

struct LaunchOptions {
  std::string binary;
  std::vector<std::string> args;
  std::string display;
  Env env;
  // For each start attempt: the program's inspector port, then the driver, then the session.
  std::chrono::milliseconds start_limit{20000};
};

class WebDriverSession {
 public:
  // Starts the program with its inspector on a loopback port, then WebKitWebDriver aimed at it, and
  // opens a session. Both ports are checked to belong to the processes started here (a port picked
  // free can be taken by anyone before its owner binds it); a failed start is retried a few times
  // with fresh ports.
  static Result<std::unique_ptr<WebDriverSession>> launch(const LaunchOptions& options);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Runs the body of a function in the page; its return value as JSON.
  Result<Json> execute(const std::string& script, const Json& args = Json::array());
  // Same, with a callback appended to the arguments: call arguments[arguments.length - 1](value).
  Result<Json> execute_async(const std::string& script, const Json& args = Json::array());
  // Calls a command through the page bridge: {"ok": answer} or {"err": rejection}.
  Result<Json> invoke(const std::string& command, const Json& args = Json::object());
  // Waits until the expression is truthy in the page.
  Status wait_for(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(10));
  Result<std::string> title();
  Result<std::string> url();
  Status navigate(const std::string& url);
  // PNG bytes of the view.
  Result<std::string> screenshot_png();
  void set_script_timeout(std::chrono::milliseconds limit);
  pid_t app_pid() const { return app_.pid(); }

 private:
  WebDriverSession() = default;
  Status start(const LaunchOptions& options);
  Result<Json> request(const std::string& method, const std::string& path, const Json* body,
                       std::chrono::milliseconds limit = std::chrono::seconds(120));

  Process app_;
  Process driver_;
  int port_ = 0;
  std::string session_;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};
Result<Image> decode_png(std::string_view png);
// Number of distinct colours, up to `stop_at` (a blank picture has one).
std::size_t distinct_colours(const Image& image, std::size_t stop_at = 16);

// The process holding the loopback TCP socket whose local port is `port` (listening or connected),
// as "pid comm", or empty when none is found.
std::string tcp_socket_owner(int port, bool listening);

// Visible top-level windows of the display whose title is exactly `title` (xdotool).
Result<int> count_windows(const std::string& display, const std::string& title);
// The same windows, one "window pid" a line, for a failure message.
std::string describe_windows(const std::string& display, const std::string& title);

}  // namespace hz::e2e
