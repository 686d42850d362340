#pragma once
// An open vault with one connection to a real sshd on 127.0.0.1, the SFTP session table and a
// runtime, for SFTP tests. The server side runs as an unprivileged test user, so permission
// errors are real. The scripted responder can stand in for the server's SFTP subsystem.
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sftp/sftp_browse.hpp"
#include "sftp/sftp_session.hpp"
#include "sftp/sftp_sessions.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh_test_util.hpp"
#include "vault/app_state.hpp"

namespace hz::test {

// The responder built beside the tests, with its quirks as arguments.
inline std::string responder_command(const std::string& quirks = {}) {
  std::string c = std::string(HZ_BINARY_DIR) + "/tests/sftp/hz_sftp_responder";
  if (!quirks.empty()) c += " " + quirks;
  return c;
}

// Runs a coroutine on its own strand without waiting; the future gives its value.
template <class T>
std::future<T> start_on_strand(Runtime& rt, asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  asio::co_spawn(
      asio::make_strand(rt.io()),
      [](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        try {
          p->set_value(co_await std::move(t));
        } catch (...) {
          p->set_exception(std::current_exception());
        }
      }(std::move(task), done),
      asio::detached);
  return f;
}

struct SftpHarness {
  Runtime rt{4, 4};
  AppState state;
  SftpSessions sessions;
  TempDir dir{"hz-sftp"};
  KnownHostKeys known{dir.path() / "known.json"};
  std::unique_ptr<TestUser> user;
  std::unique_ptr<SshdServer> server;

  // False (with a test failure) when the fixture could not start.
  bool start(SshdOptions options = {}) {
    auto u = TestUser::create("hzs");
    EXPECT_TRUE(u.ok()) << (u.ok() ? "" : u.message());
    if (!u.ok()) return false;
    user = std::move(u).value();
    auto s = SshdServer::start(std::move(options));
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    if (!s.ok()) return false;
    server = std::move(s).value();
    {
      auto l = state.lock();
      **l = UnlockedVault{};
    }
    add_connection("c1", user->name(), user->password());
    return true;
  }

  void add_connection(const std::string& id, const std::string& name, const std::string& password) {
    Connection c;
    c.id = id;
    c.host = "127.0.0.1";
    c.port = server->port();
    c.username = name;
    c.password = SecretString(password);
    auto l = state.lock();
    (**l)->payload.connections.push_back(std::move(c));
  }

  Result<nlohmann::json> open(const std::string& connection_id = "c1") {
    return run_on_strand(rt, sftp_open(rt, state, sessions, SftpOpenOptions{connection_id}, &known));
  }
  // The session id of a fresh session on c1.
  std::string open_id() {
    auto r = open();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    return r.ok() ? (*r)["sessionId"].get<std::string>() : std::string();
  }

  Result<nlohmann::json> list(const std::string& id, const std::string& path) {
    return run_on_strand(rt, sftp_list(sessions, id, path));
  }
  Status mkdir(const std::string& id, const std::string& path) {
    return run_on_strand(rt, sftp_mkdir(sessions, id, path));
  }
  Status rename(const std::string& id, const std::string& from, const std::string& to) {
    return run_on_strand(rt, sftp_rename(sessions, id, from, to));
  }
  Status remove(const std::string& id, const std::string& path, bool is_dir) {
    return run_on_strand(rt, sftp_remove(sessions, id, path, is_dir));
  }

  std::string home() const { return user->home().string(); }
  std::string at_home(const std::string& rel) const { return (user->home() / rel).string(); }

  // Files made as root, then handed to the test user.
  void give_to_user(const std::filesystem::path& p) const {
    run_program({"/bin/chown", "-R", user->name() + ":", p.string()});
  }
  void write_file(const std::filesystem::path& p, const std::string& content) const {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::size_t log_count(const std::string& needle) const {
    const std::string log = server->log();
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
};

inline std::vector<std::string> names_of(const nlohmann::json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing) out.push_back(e["name"].get<std::string>());
  return out;
}

}  // namespace hz::test
