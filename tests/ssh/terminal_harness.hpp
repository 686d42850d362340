/*
 * Lets a test open SSH terminals without the real program around them, and collects what they
 * send. The harness puts connections into an unlocked in-memory vault and opens sessions by
 * connection id; events go to a channel that a transcript drains by polling. Connections must be
 * added before they are opened.
 */
#pragma once
// A fake open vault, a session table and a runtime for terminal tests against the sshd fixture.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/encoding.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_sessions.hpp"
#include "ssh/ssh_terminal.hpp"
#include "ssh_test_util.hpp"
#include "vault/app_state.hpp"

namespace hz::test {

struct TerminalHarness {
  // Declared first, so it is destroyed last and outlives the state and sessions used by its work.
  Runtime rt;
  AppState state;
  std::shared_ptr<SshSessions> sessions = std::make_shared<SshSessions>();
  TempDir dir;
  // Needs dir's path, so it must stay declared after dir.
  KnownHostKeys known{dir.path() / "known.json"};

  // io_threads 0: the program's own number.
  explicit TerminalHarness(unsigned io_threads = 4) : rt(io_threads, 4) {
    auto l = state.lock();
    **l = UnlockedVault{};
  }

  void add_connection(const std::string& id, std::uint16_t port, const std::string& user, const std::string& password) {
    Connection c;
    c.id = id;
    c.host = "127.0.0.1";
    c.port = port;
    c.username = user;
    c.password = SecretString(password);
    auto l = state.lock();
    (**l)->payload.connections.push_back(std::move(c));
  }

  Result<nlohmann::json> open(const std::string& id, const ChannelPtr& events, std::optional<std::uint32_t> cols = {},
                              std::optional<std::uint32_t> rows = {},
                              std::optional<std::string> command_without_pty = {}) {
    // Blocks the calling thread until ssh_open finishes; an exception thrown inside comes out
    // here.
    return run_on_strand(
        rt, ssh_open(rt, state, sessions, SshOpenOptions{id, cols, rows, std::move(command_without_pty)}, events, &known));
  }
};

// Messages taken from the channel until "exit" (or the time limit); the page side of a session.
struct Transcript {
  std::vector<nlohmann::json> messages;
  std::string output;  // decoded "output" bytes, in order
  bool exited = false;
  nlohmann::json exit;

  void take(MemoryChannel& ch) {
    for (auto& t : ch.take()) {
      auto j = nlohmann::json::parse(t);
      if (j["type"] == "output") {
        auto bytes = base64_decode(j["data"].get<std::string>());
        // Data that does not decode adds nothing to output, but its message is still kept below.
        if (bytes) output.append(bytes->begin(), bytes->end());
      }
      if (j["type"] == "exit") {
        exited = true;
        exit = j;
      }
      messages.push_back(std::move(j));
    }
  }
  // Until pred() holds or the time runs out.
  template <class P>
  bool wait(MemoryChannel& ch, P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Taking and testing come before the clock, so even a zero limit checks once.
      take(ch);
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool wait_exit(MemoryChannel& ch, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait(ch, [&] { return exited; }, limit);
  }
  bool wait_output(MemoryChannel& ch, const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Searches everything received so far: text split over two messages is found, and text seen
    // earlier matches at once.
    return wait(ch, [&] { return output.find(needle) != std::string::npos; }, limit);
  }
  std::size_t count(const std::string& type) const {
    std::size_t n = 0;
    // Counts only messages already taken from the channel.
    for (auto& m : messages) n += m["type"] == type;
    return n;
  }
};

}  // namespace hz::test
