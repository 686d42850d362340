// Terminal sessions against a real sshd: how sessions end, byte fidelity, PTY size, a large
// paste, back-pressure from a slow page, and a flood to a page that parses slowly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>

#include <fstream>

#include "common/random.hpp"
#include "paced_page.hpp"
#include "terminal_harness.hpp"

namespace hz {
namespace {

using test::Transcript;

class SshTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
    auto u = test::TestUser::create();
    ASSERT_TRUE(u.ok()) << u.message();
    user_ = std::move(u).value();
    // A second user, refused a PTY, only where a test needs it: user creation is the slow part.
    const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string tail;
    if (test_name.find("PtyRefused") != std::string::npos) {
      auto notty = test::TestUser::create();
      ASSERT_TRUE(notty.ok()) << notty.message();
      notty_ = std::move(notty).value();
      tail = "Match User " + notty_->name() + "\n  PermitTTY no\n";
    }
    auto s = test::SshdServer::start({"ed25519", {}, tail});
    ASSERT_TRUE(s.ok()) << s.message();
    server_ = std::move(s).value();
    h_.add_connection("c1", server_->port(), user_->name(), user_->password());
    if (notty_) h_.add_connection("notty", server_->port(), notty_->name(), notty_->password());
  }

  // Opens c1 and waits for the first prompt.
  std::string open_ready(const std::shared_ptr<MemoryChannel>& ch, Transcript& t, std::optional<std::uint32_t> cols = {},
                         std::optional<std::uint32_t> rows = {}) {
    auto r = h_.open("c1", ch, cols, rows);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    if (!r.ok()) return {};
    EXPECT_TRUE(t.wait_output(*ch, "$ "));
    return (*r)["sessionId"];
  }

  test::TerminalHarness h_;
  std::unique_ptr<test::TestUser> user_, notty_;
  std::unique_ptr<test::SshdServer> server_;
};

TEST_F(SshTerminalTest, OpeningReportsSixPhasesAndAnswersTheSession) {
  auto ch = std::make_shared<MemoryChannel>();
  auto r = h_.open("c1", ch);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(is_uuid((*r)["sessionId"].get<std::string>()));
  EXPECT_EQ((*r)["host"], "127.0.0.1");
  EXPECT_EQ((*r)["port"], server_->port());
  EXPECT_EQ((*r)["username"], user_->name());
  Transcript t;
  t.take(*ch);
  std::vector<std::string> phases;
  for (auto& m : t.messages)
    if (m["type"] == "status") phases.push_back(m["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"Résolution de l'hôte…", "Connexion TCP…", "Négociation SSH…",
                                              "Empreinte serveur", "Authentification…", "Session établie"}));
  EXPECT_EQ(h_.sessions->size(), 1u);
  ssh_close(*h_.sessions, (*r)["sessionId"]);
  EXPECT_TRUE(t.wait_exit(*ch));
}

TEST_F(SshTerminalTest, FailuresBeforeAnyStatus) {
  auto ch = std::make_shared<MemoryChannel>();
  // Unusable credentials fail before any status and any connection (the log shows none).
  h_.add_connection("blank", server_->port(), user_->name(), "  ");
  h_.add_connection("spaces", server_->port(), "   ", "pw");
  const auto log_size = server_->log().size();
  for (const char* id : {"blank", "spaces"}) {
    auto r = h_.open(id, ch);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Aucun identifiant — renseignez la fiche");
  }
  EXPECT_EQ(server_->log().size(), log_size);
  auto missing = h_.open("nope", ch);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "connexion introuvable dans la base");
  {
    auto l = h_.state.lock();
    **l = std::nullopt;
  }
  auto locked = h_.open("c1", ch);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.message(), "la base est verrouillée");
  EXPECT_TRUE(ch->take().empty());
  EXPECT_EQ(h_.sessions->size(), 0u);
}

struct EndCase {
  const char* name;
  std::string typed;  // typed into the shell ("" = other action)
  enum Action { type, kill_server_side, close, no_tty } action;
  std::optional<std::uint32_t> code;
  std::string reason;
  bool retryable;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SshSessionEndTest : public SshTerminalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SshSessionEndTest, ExitRecord) {
  const auto& p = GetParam();
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  std::string id;
  if (p.action == EndCase::no_tty) {
    auto r = h_.open("notty", ch);
    ASSERT_TRUE(r.ok()) << r.message();  // the refusal reaches the session task, not the opening
    id = (*r)["sessionId"];
  } else {
    id = open_ready(ch, t);
    ASSERT_FALSE(id.empty());
  }
  switch (p.action) {
    case EndCase::type:
      ASSERT_TRUE(ssh_write(*h_.sessions, id, p.typed).ok());
      break;
    case EndCase::kill_server_side:
      for (pid_t pid : server_->connection_pids()) ::kill(pid, SIGKILL);
      break;
    case EndCase::close:
      ssh_close(*h_.sessions, id);
      break;
    case EndCase::no_tty:
      break;
  }
  ASSERT_TRUE(t.wait_exit(*ch));
  EXPECT_EQ(t.exit.contains("code"), p.code.has_value()) << t.exit.dump();
  if (p.code) {
    EXPECT_EQ(t.exit["code"], *p.code);
  }
  EXPECT_EQ(t.exit["reason"], p.reason);
  EXPECT_EQ(t.exit["retryable"], p.retryable);
  // "exit" is the last message, sent once, after the session left the table.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t.take(*ch);
  EXPECT_EQ(t.count("exit"), 1u);
  EXPECT_EQ(t.messages.back()["type"], "exit");
  EXPECT_EQ(h_.sessions->size(), 0u);
  auto late = ssh_write(*h_.sessions, id, "x");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), "session SSH inconnue");
  ssh_close(*h_.sessions, id);  // silent for an ended session
}

INSTANTIATE_TEST_SUITE_P(
    Table, SshSessionEndTest,
    ::testing::Values(EndCase{"ExitStatus", "exit 3\n", EndCase::type, 3u, "commande terminée", false},
                      EndCase{"KilledBySignal", "kill -9 $$\n", EndCase::type, std::nullopt, "commande terminée", false},
                      EndCase{"ServerProcessKilled", "", EndCase::kill_server_side, std::nullopt, "connexion perdue", true},
                      EndCase{"ClosedLocally", "", EndCase::close, std::nullopt, "fermée localement", false},
                      EndCase{"PtyRefused", "", EndCase::no_tty, std::nullopt, "requête refusée par le serveur", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SshTerminalTest, LockingTheVaultClosesEveryTerminal) {
  auto a = std::make_shared<MemoryChannel>();
  auto b = std::make_shared<MemoryChannel>();
  Transcript ta, tb;
  ASSERT_FALSE(open_ready(a, ta).empty());
  ASSERT_FALSE(open_ready(b, tb).empty());
  EXPECT_EQ(h_.sessions->size(), 2u);
  close_all_ssh_sessions(*h_.sessions);
  EXPECT_EQ(h_.sessions->size(), 0u);
  ASSERT_TRUE(ta.wait_exit(*a));
  ASSERT_TRUE(tb.wait_exit(*b));
  EXPECT_EQ(ta.exit["reason"], "fermée localement");
  EXPECT_EQ(tb.exit["reason"], "fermée localement");
  EXPECT_EQ(ta.exit["retryable"], false);
}

TEST_F(SshTerminalTest, BytesArriveUnchangedAndInOrderBeforeExit) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready(ch, t);
  ASSERT_FALSE(id.empty());
  // Raw mode keeps the tty from rewriting the bytes; stderr shares the PTY with stdout.
  ASSERT_TRUE(ssh_write(*h_.sessions, id,
                        "stty raw -echo; printf 'A\\377\\376B'; printf 'ERR' >&2; printf 'C'; "
                        "exit 4\n")
                  .ok());
  ASSERT_TRUE(t.wait_exit(*ch));
  EXPECT_NE(t.output.find("A\xff\xfe" "BERRC"), std::string::npos) << t.output;
  EXPECT_EQ(t.exit["code"], 4);
  EXPECT_EQ(t.messages.back()["type"], "exit");
}

TEST_F(SshTerminalTest, PtySizeFollowsOpenAndResize) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready(ch, t);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "stty size\n").ok());
  EXPECT_TRUE(t.wait_output(*ch, "24 80"));
  ASSERT_TRUE(ssh_resize(*h_.sessions, id, 132, 50).ok());
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "stty size\n").ok());
  EXPECT_TRUE(t.wait_output(*ch, "50 132"));

  auto ch2 = std::make_shared<MemoryChannel>();
  Transcript t2;
  const std::string id2 = open_ready(ch2, t2, 100, 40);
  ASSERT_FALSE(id2.empty());
  ASSERT_TRUE(ssh_write(*h_.sessions, id2, "stty size\n").ok());
  EXPECT_TRUE(t2.wait_output(*ch2, "40 100"));
  auto unknown = ssh_resize(*h_.sessions, "0f0e0d0c-0000-4000-8000-000000000000", 1, 1);
  EXPECT_EQ(unknown.message(), "session SSH inconnue");
}

TEST_F(SshTerminalTest, LargePasteWhileTheServerTalks) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready(ch, t);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(ssh_write(*h_.sessions, id,
                        "stty raw -echo; (seq 1 300000 | sed 's/^/n/'; echo SEQDONE) & "
                        "head -c 8388608 | wc -c | sed 's/^/got:/'; wait; exit 0\n")
                  .ok());
  std::mt19937 rng(7);
  std::string paste(8388608, 'x');
  for (std::size_t i = 0; i < paste.size(); ++i) paste[i] = (i % 100 == 99) ? '\n' : char('a' + rng() % 26);
  for (std::size_t off = 0; off < paste.size(); off += 65536)
    ASSERT_TRUE(ssh_write(*h_.sessions, id, paste.substr(off, 65536)).ok());
  ASSERT_TRUE(t.wait_exit(*ch, std::chrono::seconds(60)));
  EXPECT_NE(t.output.find("got:8388608"), std::string::npos) << t.output.substr(t.output.size() > 200 ? t.output.size() - 200 : 0);
  EXPECT_NE(t.output.find("n300000"), std::string::npos);
  EXPECT_NE(t.output.find("SEQDONE"), std::string::npos);
  EXPECT_EQ(t.exit["code"], 0);
}

TEST_F(SshTerminalTest, CloseEndsAWriteTheServerNeverTakes) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready(ch, t);
  ASSERT_FALSE(id.empty());
  // Nothing reads the terminal's input: the server's window fills and stays shut.
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "stty raw -echo; sleep 60\n").ok());
  ASSERT_TRUE(ssh_write(*h_.sessions, id, std::string(8 << 20, 'p')).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.take(*ch);
  EXPECT_FALSE(t.exited);
  const auto start = std::chrono::steady_clock::now();
  ssh_close(*h_.sessions, id);
  ASSERT_TRUE(t.wait_exit(*ch, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(t.exit["reason"], "fermée localement");
  EXPECT_EQ(t.exit["retryable"], false);
}

TEST_F(SshTerminalTest, PasteEchoedBackToASlowPageStaysBounded) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready(ch, t);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "stty raw -echo; head -c 8388608; printf DONE; exit 0\n").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  t.take(*ch);
  const std::size_t before = t.output.size();
  // The server sends every pasted byte back while the page takes nothing.
  ASSERT_TRUE(ssh_write(*h_.sessions, id, std::string(8388608, 'e')).ok());
  std::size_t peak = 0;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    peak = std::max(peak, ch->backlog());
  }
  // libssh reads a little inside each write call, hence the small margin.
  EXPECT_LE(peak, 140u);
  ASSERT_TRUE(t.wait_exit(*ch, std::chrono::seconds(60)));
  EXPECT_EQ(std::count(t.output.begin() + static_cast<std::ptrdiff_t>(before), t.output.end(), 'e'), 8388608);
  EXPECT_NE(t.output.find("DONE"), std::string::npos);
}

TEST_F(SshTerminalTest, SlowPageHoldsTheServerBack) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready(ch, t);
  ASSERT_FALSE(id.empty());
  const std::string command = "stty raw -echo; head -c 10000000 /dev/zero | tr '\\0' z; printf END; exit 0\n";
  ASSERT_TRUE(ssh_write(*h_.sessions, id, command).ok());
  // Nobody reads for a while: the queue must stay at the channel buffer, not grow with the output.
  // The shell then exits while sshd still holds output back, so the exit status overtakes the
  // last data; that data must still come before "exit".
  std::size_t peak = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    peak = std::max(peak, ch->backlog());
  }
  EXPECT_GE(peak, 100u);
  EXPECT_LE(peak, 140u);
  ASSERT_TRUE(t.wait_exit(*ch, std::chrono::seconds(60)));
  EXPECT_NE(t.output.find("END"), std::string::npos);
  const auto z = std::count(t.output.begin(), t.output.end(), 'z');
  EXPECT_EQ(z - std::count(command.begin(), command.end(), 'z'), 10000000);
}

// CPU seconds (user + system) this process has used so far.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(SshTerminalTest, AGibibyteFloodToASlowPageStaysBoundedAndCtrlCStopsIt) {
  // A page that parses 32 MiB/s, far slower than the server sends.
  auto page = std::make_shared<test::PacedPage>(32.0 * (1 << 20));
  auto r = h_.open("c1", page);
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string id = (*r)["sessionId"];
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "PS1='PR''OMPT> '; stty -echo\n").ok());
  ASSERT_TRUE(eventually([&] { return page->seen("PROMPT> "); }, std::chrono::seconds(10)));
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "head -c 1073741824 /dev/zero | tr '\\0' y\n").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  page->reset_peaks();
  const long rss_start = rss_kib();
  long rss_peak = rss_start;
  const double cpu_start = cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss_peak = std::max(rss_peak, rss_kib());
  }
  [[maybe_unused]] const double cores = (cpu_seconds() - cpu_start) /
                                        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  // What the page has waiting is the core's bound (the channel buffer's 100 messages of at most
  // one packet each), plus what libssh reads inside a call: not the flood.
  EXPECT_LE(page->peak_messages(), 140u);
  EXPECT_LE(page->peak_bytes(), std::size_t(140) * 32768);
#if !defined(__SANITIZE_ADDRESS__)
  // Flat: nothing grows with the gigabyte (the sanitizer's quarantine would).
  EXPECT_LT(rss_peak - rss_start, 16 * 1024) << rss_start << " KiB, then " << rss_peak << " KiB";
  // Held back, the core waits for the page instead of spinning (it took more than a core).
  EXPECT_LT(cores, 0.8) << "of a core, this process while the page was behind";
#endif
  const std::size_t before = page->parsed();
  page->forget_text();
  // The key goes out at once although the page is behind; what the SSH window and the server still
  // held then reaches the page, and the prompt follows.
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "\x03").ok());
  ASSERT_TRUE(eventually([&] { return page->seen("PROMPT> "); }, std::chrono::seconds(10)));
  const auto to_prompt = std::chrono::steady_clock::now() - pressed;
  const std::size_t after_key = page->parsed() - before;
  EXPECT_LT(to_prompt, std::chrono::seconds(2));
  EXPECT_LT(after_key, std::size_t(16) << 20) << "bytes still parsed after Ctrl+C";
  EXPECT_LT(page->parsed(), std::size_t(512) << 20) << "the flood was cut short, not sent through";
  page->forget_text();
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "echo still''here\n").ok());
  EXPECT_TRUE(eventually([&] { return page->seen("stillhere"); }, std::chrono::seconds(10)));
  ssh_close(*h_.sessions, id);
  EXPECT_TRUE(eventually([&] { return page->exited(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace hz
