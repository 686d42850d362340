#pragma once
// FreeRDP's shadow server on 127.0.0.1 over a private Xvfb, for the RDP tests: the X server, a SAM
// file for NLA with a fresh password, and the server itself, restarted on the same port when asked.
// The shadow server sometimes fails to open its display at start, so a start is tried a few times.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/random.hpp"
#include "support/files.hpp"
#include "support/loopback.hpp"
#include "support/processes.hpp"

namespace hz::test {

class RdpShadow {
 public:
  static constexpr const char* kUser = "tester";

  // The first program of the set-up that is not installed, if any.
  static std::optional<std::string> missing_program() {
    for (const char* p : {"Xvfb", "freerdp-shadow-cli", "winpr-hash"})
      if (!on_path(p)) return std::string(p);
    return std::nullopt;
  }

  // Starts the X server and writes the SAM file under a fresh folder; ok() tells whether both worked.
  explicit RdpShadow(const std::string& geometry = "1280x800x24") {
    dir_ = std::filesystem::temp_directory_path() / ("hz-rdp-shadow-" + uuid_v4());
    std::filesystem::create_directories(dir_);
    x_ = std::make_unique<Xvfb>(geometry);
    password_ = "Pw-" + uuid_v4().substr(0, 8);
    sam_ok_ = run_output("winpr-hash -u " + std::string(kUser) + " -p '" + password_ + "' -f sam > " + sam().string()).has_value();
  }
  ~RdpShadow() {
    server_.stop();
    x_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RdpShadow(const RdpShadow&) = delete;
  RdpShadow& operator=(const RdpShadow&) = delete;

  bool ok() const { return x_->ok() && sam_ok_; }
  const std::string& display() const { return x_->display(); }
  const std::string& password() const { return password_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path sam() const { return dir_ / "sam"; }
  std::vector<std::string> nla() const { return {"/sec:nla", "/sam-file:" + sam().string()}; }

  // (Re)starts the server with these security options on the port of the first start. Each home
  // is its own certificate: the server makes one at its first start there and keeps it.
  bool start(const std::vector<std::string>& security, const std::string& home = "home1") {
    server_.stop();
    std::filesystem::create_directories(dir_ / home);
    log_ = dir_ / (home + "-" + std::to_string(++starts_) + ".log");
    const int port = port_ ? port_ : free_loopback_port();
    bool up = false;
    for (int attempt = 0; attempt < 5 && !up; ++attempt) {
      std::vector<std::string> argv = {"env", "DISPLAY=" + display(), "HOME=" + (dir_ / home).string(),
                                       "XDG_CONFIG_HOME=" + (dir_ / home / ".config").string(), "WLOG_LEVEL=DEBUG",
                                       "freerdp-shadow-cli", "/bind-address:127.0.0.1", "/port:" + std::to_string(port)};
      argv.insert(argv.end(), security.begin(), security.end());
      server_ = Child(argv, -1, log_.string());
      up = wait_until([&] { return loopback_accepts(port) || !server_.running(); }, std::chrono::seconds(10)) &&
           server_.running();
    }
    port_ = port;
    return up;
  }
  void stop() { server_.stop(); }
  int port() const { return port_; }
  pid_t pid() const { return server_.pid(); }
  std::string log() const { return read_file(log_); }

  // A command run against the shadowed display (xsetroot, xdotool, xev...).
  std::optional<std::string> on_display(const std::string& command) const {
    return run_output("DISPLAY=" + display() + " " + command);
  }

 private:
  std::filesystem::path dir_, log_;
  std::unique_ptr<Xvfb> x_;
  Child server_;
  std::string password_;
  bool sam_ok_ = false;
  int port_ = 0, starts_ = 0;
};

}  // namespace hz::test
