// The keep-alive: an idle connection whose server answers stays up; a server that stops
// answering is given up after three unanswered keep-alives. A short interval keeps it quick.
#include <gtest/gtest.h>

#include <signal.h>

#include "ssh/ssh_connection.hpp"
#include "ssh_test_util.hpp"

namespace hz {
namespace {

using Clock = std::chrono::steady_clock;

asio::awaitable<Result<SshConnectionPtr>> connect_with(const SshClientConfig& cfg, const SshTarget& t,
                                                       SshClientHandler& h) {
  std::vector<asio::ip::tcp::endpoint> eps;
  eps.emplace_back(asio::ip::make_address("127.0.0.1"), t.port);
  auto tcp = co_await tcp_connect_with_timeout(std::move(eps), kSshStepTimeout);
  if (!tcp.socket) co_return make_error(tcp.error.message());
  auto conn = co_await ssh_handshake_with_timeout(cfg, std::move(*tcp.socket), t, h);
  if (!conn) co_return conn.error();
  auto st = co_await ssh_authenticate(**conn, t.username, t.credential);
  if (!st) co_return st.error();
  co_return std::move(conn).value();
}

// Waits and processes traffic for `span`; answers the time at which the connection was given up.
asio::awaitable<std::optional<Clock::duration>> idle(SshConnection& c, Clock::duration span) {
  const auto start = Clock::now();
  while (Clock::now() - start < span) {
    auto st = co_await c.wait_io();
    if (!st) co_return Clock::now() - start;
    if (!c.pump([] { return true; })) co_return Clock::now() - start;
  }
  co_return std::nullopt;
}

TEST(SshKeepAliveTest, SilentServerIsGivenUpAfterThreeMisses) {
  if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
  auto user = test::TestUser::create();
  ASSERT_TRUE(user.ok());
  auto server = test::SshdServer::start();
  ASSERT_TRUE(server.ok()) << server.message();
  Runtime rt(2, 2);
  test::TempDir dir;
  KnownHostKeys known(dir.path() / "known.json");
  SshClientHandler handler(known);
  SshClientConfig cfg = *ssh_client_config();
  cfg.keepalive_interval = std::chrono::seconds(1);
  SshTarget t{"127.0.0.1", (*user)->name(), SshPassword{SecretString((*user)->password())}, (*server)->port()};

  auto strand = asio::make_strand(rt.io());
  std::promise<std::pair<std::optional<Clock::duration>, std::optional<Clock::duration>>> result;
  std::vector<pid_t> pids;
  asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
    auto c = co_await connect_with(cfg, t, handler);
    if (!c) {
      ADD_FAILURE() << c.message();
      result.set_value({});
      co_return;
    }
    // A `cat` on the server: its echo marks a moment at which the server has just spoken.
    auto ch = (*c)->new_channel();
    auto opened = co_await (*c)->drive([&] { return ssh_channel_open_session(ch.get()); });
    auto exec = co_await (*c)->drive([&] { return ssh_channel_request_exec(ch.get(), "cat"); });
    if (!opened || *opened != SSH_OK || !exec || *exec != SSH_OK) {
      ADD_FAILURE() << "cat impossible à lancer";
      result.set_value({});
      co_return;
    }
    // Answered keep-alives keep an idle connection up past the four intervals a silent one gets.
    auto alive = co_await idle(**c, std::chrono::milliseconds(5500));
    pids = (*server)->connection_pids();
    // Silence starts right after the echo, with no keep-alive of ours in flight: counting from
    // an arbitrary moment would credit the server with up to one interval it never answered.
    if (ssh_channel_write(ch.get(), "x", 1) != 1) ADD_FAILURE() << "écriture impossible";
    bool echoed = false;
    for (const auto until = Clock::now() + std::chrono::seconds(5); !echoed && Clock::now() < until;) {
      if (!co_await (*c)->wait_io() || !(*c)->pump([] { return true; })) break;
      char b = 0;
      echoed = ssh_channel_read_nonblocking(ch.get(), &b, 1, 0) == 1;
    }
    if (!echoed) {
      ADD_FAILURE() << "no echo from cat";
      result.set_value({});
      co_return;
    }
    for (pid_t p : pids) ::kill(p, SIGSTOP);
    auto dead = co_await idle(**c, std::chrono::seconds(10));
    result.set_value({alive, dead});
  }, asio::detached);
  auto [alive, dead] = result.get_future().get();
  for (pid_t p : pids) ::kill(p, SIGCONT);
  EXPECT_FALSE(alive.has_value()) << "given up while the server answered";
  ASSERT_TRUE(dead.has_value()) << "a silent server was never given up";
  // Sends at 1, 2 and 3 s after the echo without an answer, gives up at 4 s.
  EXPECT_GE(*dead, std::chrono::milliseconds(3500));
  EXPECT_LT(*dead, std::chrono::milliseconds(6000));
}

}  // namespace
}  // namespace hz
