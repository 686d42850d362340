// Reachability probe: answers per target, the 32-at-a-time limit and the 2.5 s bound, on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ssh/probe.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh_test_util.hpp"

namespace hz {
namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 that never accepts; backlog 0 lets one connection queue and
// then drops SYNs, so further connects stay silent.
struct SilentListener {
  int fd = -1;
  std::uint16_t port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

// Local addresses of the sockets of this machine still trying to connect to the port (state
// SYN_SENT in /proc/net/tcp).
std::set<std::string> syn_sent_to(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  std::set<std::string> locals;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string sl, local, remote, state;
    ss >> sl >> local >> remote >> state;
    const auto colon = remote.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "02") locals.insert(local);
  }
  return locals;
}

// How many of them exist at one moment. One reading is no snapshot: the kernel lists the table a
// chunk at a time, so a slow reading can show sockets closed at its start next to their
// successors opened before its end. A socket found by two readings in a row lived through the
// moment between them.
int syn_sent_at_once(std::uint16_t port) {
  const auto first = syn_sent_to(port);
  const auto second = syn_sent_to(port);
  int both = 0;
  for (const auto& l : second) both += static_cast<int>(first.count(l));
  return both;
}

nlohmann::json probe(Runtime& rt, std::vector<ProbeTarget> targets) {
  return test::run_on_strand(rt, probe_hosts(rt, std::move(targets)));
}

TEST(ProbeTest, AnswersPerTarget) {
  Runtime rt(2, 4);
  asio::io_context io;
  asio::ip::tcp::acceptor open(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t closed;
  {
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  const std::uint16_t up = open.local_endpoint().port();
  const auto start = Clock::now();
  auto r = probe(rt, {{"open", "127.0.0.1", up},
                      {"spaces", "  127.0.0.1 ", up},
                      {"closed", "127.0.0.1", closed},
                      {"blank", "   ", up},
                      {"port0", "127.0.0.1", 0},
                      {"dup", "127.0.0.1", closed},
                      {"dup", "127.0.0.1", closed}});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(r, nlohmann::json({{"open", true}, {"spaces", true}, {"closed", false}, {"blank", false},
                               {"port0", false}, {"dup", false}}));
  EXPECT_EQ(probe(rt, {}), nlohmann::json::object());
}

TEST(ProbeTest, SilentTargetsRunThirtyTwoAtATimeWithinTheirBound) {
  Runtime rt(2, 8);
  SilentListener silent;
  std::vector<ProbeTarget> targets;
  for (int i = 0; i < 64; ++i) targets.push_back({"t" + std::to_string(i), "127.0.0.1", silent.port});
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak.load(), syn_sent_at_once(silent.port));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  auto r = probe(rt, targets);
  const auto elapsed = Clock::now() - start;
  done = true;
  watcher.join();
  EXPECT_EQ(r.size(), 64u);
  int reachable = 0;
  for (auto& [id, v] : r.items()) reachable += v.get<bool>();
  EXPECT_LE(reachable, 2) << "only the queued connection completes";
  // Two rounds of 2.5 s, not one per target and not all at once.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
  EXPECT_LE(peak.load(), 32);
  EXPECT_GE(peak.load(), 25);
}

TEST(TcpConnectTest, TriesEachAddressWithinOneDeadline) {
  Runtime rt(2, 2);
  asio::io_context io;
  asio::ip::tcp::acceptor open(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t closed;
  {
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  const auto lo = asio::ip::make_address("127.0.0.1");
  auto run = [&](std::vector<asio::ip::tcp::endpoint> eps, std::chrono::milliseconds limit) {
    return test::run_on_strand(rt, tcp_connect_with_timeout(std::move(eps), limit));
  };
  auto second = run({{lo, closed}, {lo, open.local_endpoint().port()}}, std::chrono::seconds(2));
  EXPECT_TRUE(second.socket.has_value());
  auto both = run({{lo, closed}, {lo, closed}}, std::chrono::seconds(2));
  EXPECT_FALSE(both.socket.has_value());
  EXPECT_EQ(both.error, asio::error::connection_refused);
  EXPECT_FALSE(both.timed_out);
  // Queue one connection on a listener that never accepts; the next one stays silent.
  SilentListener silent;
  auto filler = run({{lo, silent.port}}, std::chrono::seconds(2));
  const auto start = Clock::now();
  auto hung = run({{lo, silent.port}, {lo, open.local_endpoint().port()}}, std::chrono::milliseconds(300));
  EXPECT_TRUE(hung.timed_out);
  EXPECT_FALSE(hung.socket.has_value()) << "the deadline covers every address, not each one";
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(ProbeTest, ReaderAndTargetCap) {
  auto ok = read_probe_targets(nlohmann::json::parse(R"([{"id":"a","host":"h","port":22,"extra":1}])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->at(0).port, 22);
  for (const char* bad : {R"([{"id":"a","host":"h"}])", R"([{"id":1,"host":"h","port":1}])",
                          R"([{"id":"a","host":"h","port":70000}])", R"([{"id":"a","host":"h","port":-1}])",
                          R"({"id":"a"})"})
    EXPECT_FALSE(read_probe_targets(nlohmann::json::parse(bad)).ok()) << bad;

  Runtime rt(2, 4);
  std::vector<ProbeTarget> many;
  for (int i = 0; i < 2500; ++i) many.push_back({std::to_string(i), "", 1});
  auto r = probe(rt, many);
  EXPECT_EQ(r.size(), 2000u);
  EXPECT_TRUE(r.contains("1999"));
  EXPECT_FALSE(r.contains("2000"));
}

}  // namespace
}  // namespace hz
