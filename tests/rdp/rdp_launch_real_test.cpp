// The real xfreerdp, launched as launch_session does, logs in to a FreeRDP shadow server with NLA on
// 127.0.0.1: the password handed over on standard input is the one that authenticates.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "common/random.hpp"
#include "support/loopback.hpp"
#include "support/processes.hpp"
#include "rdp/rdp_launch.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RealClient : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xfreerdp", "freerdp-shadow-cli", "winpr-hash"})
      if (!test::on_path(p)) GTEST_SKIP() << p << " missing";
    dir_ = fs::temp_directory_path() / ("hz-rdp-real-" + uuid_v4());
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    x_ = std::make_unique<test::Xvfb>("1024x768x24");
    ASSERT_TRUE(x_->ok());
    saved_display_ = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("DISPLAY", x_->display().c_str(), 1);
    // xfreerdp keeps the accepted server certificate under $HOME.
    setenv("HOME", (dir_ / "home").c_str(), 1);

    password_ = "Pw-" + uuid_v4().substr(0, 8) + " é";
    ASSERT_TRUE(test::run_output("winpr-hash -u tester -p '" + password_ + "' -f sam > " + (dir_ / "sam").string()));
    // The shadow server sometimes cannot open the display right after the X server starts.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      int port = test::free_loopback_port();
      shadow_ = test::Child({"freerdp-shadow-cli", "/bind-address:127.0.0.1", "/port:" + std::to_string(port),
                             "/sec:nla", "/sam-file:" + (dir_ / "sam").string()},
                            -1, (dir_ / "shadow.log").string());
      if (test::wait_until([&] { return test::loopback_accepts(port) || !shadow_.running(); }, 10s) && shadow_.running())
        port_ = port;
    }
    ASSERT_NE(port_, 0) << test::read_file(dir_ / "shadow.log");

    // Stands in for the client: runs the real xfreerdp on the same arguments and standard input,
    // authenticating only, and records its exit status.
    test::write_script(dir_ / "client", "#!/bin/sh\nxfreerdp \"$@\" +auth-only >>\"" + (dir_ / "client.log").string() +
                                            "\" 2>&1\necho $? > \"" + (dir_ / "status").string() + "\"\n");
  }
  void TearDown() override {
    shadow_.stop();
    x_.reset();
    if (!saved_display_.empty()) setenv("DISPLAY", saved_display_.c_str(), 1);
    else unsetenv("DISPLAY");
    setenv("HOME", saved_home_.c_str(), 1);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string launch_with(const std::string& password) {
    fs::remove(dir_ / "status");
    Connection c;
    c.id = "real-1";
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint32_t>(port_);
    c.protocol = ConnectionProtocol::Rdp;
    c.username = "tester";
    c.password = SecretString(password);
    c.display.resolution = "1280x720";
    UnlockedVault v;
    v.payload.connections.push_back(c);
    {
      auto lock = state_.lock();
      **lock = std::move(v);
    }
    RdpLaunchOptions o;
    o.client = (dir_ / "client").string();
    o.folder = dir_ / "run";
    o.cleanup_delay = 60s;  // the client must read the file first
    auto r = launch_session(state_, "real-1", o);
    if (!r) return "launch failed: " + r.message();
    if (!test::wait_until([&] { return fs::exists(dir_ / "status") && !test::read_file(dir_ / "status").empty(); },
                          40s))
      return "no status";
    return test::read_file(dir_ / "status");
  }

  fs::path dir_;
  std::unique_ptr<test::Xvfb> x_;
  test::Child shadow_;
  int port_ = 0;
  std::string password_, saved_display_, saved_home_;
  AppState state_;
};

TEST_F(RealClient, HandedOverCredentialsLogIn) {
  EXPECT_EQ(launch_with(password_), "0\n") << test::read_file(dir_ / "client.log");
  // The check is real: another password is refused.
  EXPECT_NE(launch_with(password_ + "x"), "0\n");
}

}  // namespace
}  // namespace hz
