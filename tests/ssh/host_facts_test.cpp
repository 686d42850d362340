// Host facts and the shell test on an open terminal against a real sshd: side channels on the
// terminal's own connection, while the terminal keeps streaming; the capture's limits; login
// shells that are not POSIX.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "common/text.hpp"
#include "ssh/host_facts.hpp"
#include "ssh/ssh_exec.hpp"
#include "terminal_harness.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;
using test::Transcript;

// Lets a plain test thread wait for a coroutine: the task runs on the runtime's executor and its
// result comes back through a future. The caller may block on it or, as the streaming test does,
// poll it while doing other work.
template <class T>
std::future<T> start(Runtime& rt, asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  // The task and the promise are parameters rather than captures. A coroutine copies its
  // parameters into its frame, but captures stay in the lambda object, which is gone by the time
  // the coroutine resumes.
  asio::co_spawn(
      rt.executor(),
      [](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        try {
          p->set_value(co_await std::move(t));
        } catch (...) {
          // An exception is passed on and comes out of the future's get() in the test, instead of
          // leaving the detached coroutine.
          p->set_exception(std::current_exception());
        }
      }(std::move(task), done),
      asio::detached);
  return f;
}

// A capture of our own on a session's connection, started the way the session task starts the
// host-facts sub-task.
std::future<Result<std::string>> capture_on(SshSessions& sessions, const std::string& id, std::string command,
                                            std::chrono::steady_clock::duration limit, std::string input = {}) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto f = done->get_future();
  // The callback only spawns the capture and returns, so the session that calls it can go on
  // serving the terminal. It holds copies of everything, as capture_on has usually returned by
  // then. If the request is dropped without being called, the promise dies with it and get()
  // throws.
  auto st = send_to_ssh_session(sessions, id, SshHostInfo{[=](std::shared_ptr<SshConnection> conn) {
    auto ex = conn->executor();
    asio::co_spawn(
        ex,
        [](SshConnectionPtr c, std::string cmd, std::chrono::steady_clock::duration l, std::string in,
           std::shared_ptr<std::promise<Result<std::string>>> p) -> asio::awaitable<void> {
          p->set_value(co_await ssh_exec_capture(std::move(c), std::move(cmd), l, std::move(in)));
        }(std::move(conn), command, limit, input, done),
        asio::detached);
  }});
  // When the request could not be sent, the callback will never run, so the error is put in the
  // future here and the caller does not wait for ever.
  if (!st) done->set_value(st.error());
  return f;
}

// A login shell that is not a POSIX one by name: it hands what sshd gives it to sh.
constexpr const char* kFakeShell =
    "#!/bin/sh\n"
    "if [ \"$1\" = -c ]; then exec /bin/sh -c \"$2\"; fi\n"
    "exec /bin/sh \"$@\"\n";

// Each test gets its own user and server, with the connection "c1" registered for them in the
// harness. The sessions run inside the test process, so a test can watch both the terminal's
// channel and the side captures.
class HostFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
    auto u = test::TestUser::create();
    ASSERT_TRUE(u.ok()) << u.message();
    user_ = std::move(u).value();
    // Four sessions at most on one connection: side channels left open would soon be refused.
    auto s = test::SshdServer::start({"ed25519", {"MaxSessions=4"}, {}});
    ASSERT_TRUE(s.ok()) << s.message();
    server_ = std::move(s).value();
    h_.add_connection("c1", server_->port(), user_->name(), user_->password());
  }

  // Opens the connection and waits for the prompt.
  std::string open_ready(const std::string& connection, const std::shared_ptr<MemoryChannel>& ch, Transcript& t,
                         const std::string& prompt = "$ ") {
    // A value-returning function cannot use ASSERT, so a failed opening is recorded and gives an
    // empty id, which every caller checks. A prompt that does not come is recorded too, but the id
    // is still returned.
    auto r = h_.open(connection, ch);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    if (!r.ok()) return {};
    EXPECT_TRUE(t.wait_output(*ch, prompt)) << t.output;
    return (*r)["sessionId"];
  }

  test::TerminalHarness h_;
  std::unique_ptr<test::TestUser> user_;
  std::unique_ptr<test::SshdServer> server_;
};

std::string meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key, value;
  // Each line reads as a name, a number and a unit. The number is in units of 1024 bytes, so
  // "MemTotal: 2048 kB" gives "2097152". For other lines, getline discards the rest, with key as
  // scratch space, so the next read starts on a name.
  while (in >> key >> value) {
    if (key == "MemTotal:") return std::to_string(std::stoull(value) * 1024);
    std::getline(in, key);
  }
  return {};
}

TEST_F(HostFactsTest, HostFactsArriveWhileACatKeepsTheTerminalStreaming) {
  test::TempDir big;
  const auto file = big.path() / "big.bin";
  // Sparse: half a gigabyte of zeros that costs no disk.
  std::ofstream(file).close();
  std::filesystem::resize_file(file, 512ull << 20);
  // The file belongs to the user running the tests, so the SSH user can read it only through the
  // permission for others.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::others_read |
                                         std::filesystem::perms::group_read);
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready("c1", ch, t);
  ASSERT_FALSE(id.empty());
  // With echo off, the typed line does not come back. The marker is also split, so "CATDONE"
  // exists only once printf has joined it, after the cat. Raw mode keeps the pty from processing
  // the zeros.
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "stty raw -echo; cat " + file.string() + "; printf 'CAT%s' DONE\n").ok());

  // The page side: counts bytes without keeping them.
  std::size_t streamed = 0;
  bool cat_done = false, facts_text_in_terminal = false;
  // This plays the page's part: it empties the channel, adds up the decoded bytes and looks for
  // two texts, the end of the cat and a piece of the facts script's output that must stay out of
  // the terminal.
  auto drain = [&] {
    for (auto& text : ch->take()) {
      auto j = nlohmann::json::parse(text);
      if (j["type"] != "output") continue;
      auto bytes = base64_decode(j["data"].get<std::string>());
      ASSERT_TRUE(bytes.ok());
      streamed += bytes->size();
      const std::string_view v(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (v.find("CATDONE") != std::string_view::npos) cat_done = true;
      if (v.find("@@hostname") != std::string_view::npos) facts_text_in_terminal = true;
    }
  };
  const auto started = std::chrono::steady_clock::now() + 20s;
  // 8u << 20 is 8388608 bytes, 8 MiB. Waiting for that much puts the requests in the middle of a
  // running stream, not at its start.
  while (streamed < (8u << 20) && std::chrono::steady_clock::now() < started) {
    drain();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(streamed, 8u << 20) << "the cat did not start streaming";
  const std::size_t at_request = streamed;
  auto facts = start(h_.rt, ssh_host_info(*h_.sessions, id));
  auto posix = start(h_.rt, ssh_posix_shell(*h_.sessions, id));
  const auto answered = std::chrono::steady_clock::now() + 20s;
  // Draining goes on while both answers are pending, because nobody else takes the messages and
  // the byte count would otherwise stand still.
  while ((facts.wait_for(0s) != std::future_status::ready || posix.wait_for(0s) != std::future_status::ready) &&
         std::chrono::steady_clock::now() < answered) {
    drain();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(facts.wait_for(0s), std::future_status::ready) << "no host facts within 20 s";
  ASSERT_EQ(posix.wait_for(0s), std::future_status::ready) << "no shell answer within 20 s";
  const std::size_t at_answer = streamed;
  // Had the cat finished, the growth measured below could be output that was already under way, so
  // the comparison would prove nothing about the two running together.
  ASSERT_FALSE(cat_done) << "the cat ended before the answer: the file is too small to show anything";
  EXPECT_GT(at_answer, at_request) << "terminal output stopped while the facts were collected";
  const auto later = std::chrono::steady_clock::now() + 10s;
  while (streamed < at_answer + (8u << 20) && std::chrono::steady_clock::now() < later) drain();
  // Another 8 MiB must arrive after the answer, which shows that ending the side channels did not
  // disturb the terminal's own.
  EXPECT_GE(streamed, at_answer + (8u << 20)) << "the terminal stopped streaming after the answer";
  EXPECT_FALSE(facts_text_in_terminal);

  auto text = facts.get();
  ASSERT_TRUE(text.ok()) << text.message();
  const auto j = nlohmann::ordered_json::parse(*text);
  EXPECT_EQ(j["osId"], "debian") << *text;
  EXPECT_TRUE(j["osName"].get<std::string>().starts_with("Debian")) << *text;
  // The buffer starts as zeros and gethostname is given one byte less, so the name is terminated
  // even if it is cut short.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  EXPECT_EQ(j["hostname"], name);
  EXPECT_EQ(std::to_string(j["memTotal"].get<std::uint64_t>()), meminfo_total_bytes());
  EXPECT_LE(j["memAvailable"].get<std::uint64_t>(), j["memTotal"].get<std::uint64_t>());
  const auto space = std::filesystem::space("/");
  // Both sizes are divided by 1 << 20 and compared in whole MiB, so a difference of a few bytes in
  // how they are rounded does not matter.
  EXPECT_EQ(j["diskTotal"].get<std::uint64_t>() / (1 << 20), space.capacity / (1 << 20)) << *text;
  EXPECT_GT(j["diskUsed"].get<std::uint64_t>(), 0u);
  EXPECT_GT(j["uptimeSecs"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(j["load"].size(), 3u);
  EXPECT_GE(j["cpus"].get<unsigned>(), 1u);
  EXPECT_GE(j["cpuTotal"].get<std::uint64_t>(), j["cpuIdle"].get<std::uint64_t>());
  // This machine's own IPv4 addresses, loopback left out.
  std::string listed;
  ASSERT_EQ(test::run_program({"/bin/hostname", "-I"}, {}, &listed), 0);
  std::vector<std::string> expected_ips;
  for (auto a : split_ascii_whitespace(listed))
    if (a.find(':') == std::string_view::npos && !a.starts_with("127.")) expected_ips.emplace_back(a);
  EXPECT_EQ(j["ips"].get<std::vector<std::string>>(), expected_ips) << *text;
  // The answer carries the raw counters cpuTotal and cpuIdle. A percentage needs the difference
  // between two samples, and one request gives only one.
  EXPECT_FALSE(j.contains("cpuPercent"));
  // Facts that were not found are left out rather than reported as zero or null; only the list of
  // addresses is present even when empty.
  EXPECT_EQ(serialize_host_info(parse_host_info("", 0)), R"({"ips":[]})");
  auto is_posix = posix.get();
  ASSERT_TRUE(is_posix.ok()) << is_posix.message();
  EXPECT_TRUE(*is_posix) << "the user's shell is /bin/sh";

  ssh_close(*h_.sessions, id);
  // The cat is still writing when the session is closed, so the channel is drained until the
  // session has left the list.
  const auto closing = std::chrono::steady_clock::now() + 10s;
  while (h_.sessions->size() != 0 && std::chrono::steady_clock::now() < closing) drain();
  EXPECT_EQ(h_.sessions->size(), 0u);
}

TEST_F(HostFactsTest, LoginShellsThatAreNotPosix) {
  test::TempDir dir;
  // The name is the point: the script behaves like sh, so a negative answer can only come from the
  // path's last part.
  const auto fake = dir.path() / "fish";
  // The temporary stream closes at the end of this statement. The script is then complete and no
  // longer open for writing, which Linux requires before it will execute a file.
  std::ofstream(fake) << kFakeShell;
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  auto fish = test::TestUser::create("hzf", fake.string());
  ASSERT_TRUE(fish.ok()) << fish.message();
  h_.add_connection("fish", server_->port(), (*fish)->name(), (*fish)->password());

  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready("fish", ch, t);
  ASSERT_FALSE(id.empty());
  auto answer = start(h_.rt, ssh_posix_shell(*h_.sessions, id)).get();
  t.take(*ch);
  ASSERT_TRUE(answer.ok()) << answer.message() << t.output << (t.exited ? t.exit.dump() : "");
  EXPECT_FALSE(*answer) << "a shell named fish is not a POSIX shell";
  // Its echo is what decided: the same capture gives the fake shell's path.
  auto echoed = capture_on(*h_.sessions, id, "echo \"$SHELL\"", 5s).get();
  ASSERT_TRUE(echoed.ok()) << echoed.message();
  // The newline that echo adds is still there: a capture returns the output untrimmed.
  EXPECT_EQ(*echoed, fake.string() + "\n");
  ssh_close(*h_.sessions, id);
  ASSERT_TRUE(t.wait_exit(*ch));

  // By this point the fake shell has been checked in full; only the part with a real csh is
  // skipped.
  if (!std::filesystem::exists("/bin/csh")) GTEST_SKIP() << "needs csh (scripts/setup.sh installs it)";
  auto csh = test::TestUser::create("hzc", "/bin/csh");
  ASSERT_TRUE(csh.ok()) << csh.message();
  h_.add_connection("csh", server_->port(), (*csh)->name(), (*csh)->password());
  auto ch2 = std::make_shared<MemoryChannel>();
  Transcript t2;
  // csh ends its prompt with "% ", so the default "$ " would never be seen.
  const std::string id2 = open_ready("csh", ch2, t2, "% ");
  ASSERT_FALSE(id2.empty());
  auto csh_posix = start(h_.rt, ssh_posix_shell(*h_.sessions, id2)).get();
  ASSERT_TRUE(csh_posix.ok()) << csh_posix.message();
  EXPECT_FALSE(*csh_posix);
  // The facts script reaches sh on its standard input: a csh login shell still gives every fact.
  auto facts = start(h_.rt, ssh_host_info(*h_.sessions, id2)).get();
  ASSERT_TRUE(facts.ok()) << facts.message();
  const auto j = nlohmann::json::parse(*facts);
  EXPECT_EQ(j["osId"], "debian") << *facts;
  for (const char* key : {"hostname", "osName", "uptimeSecs", "load", "cpus", "cpuTotal", "memTotal", "memAvailable",
                          "diskTotal", "diskUsed"})
    EXPECT_TRUE(j.contains(key)) << key << " missing in " << *facts;
  ssh_close(*h_.sessions, id2);
  ASSERT_TRUE(t2.wait_exit(*ch2));
}

struct CaptureCase {
  const char* name;
  std::string command;
  // The deadline handed to the capture. The loop recognises the one case meant to run into it by
  // its value of 1000 ms, so another case with that value would get the same lower bound.
  std::chrono::milliseconds limit;
  std::string input;
  std::string expected;  // "" with a size check below
};

TEST_F(HostFactsTest, CaptureKeepsItsLimitsAndClosesEveryChannel) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready("c1", ch, t);
  ASSERT_FALSE(id.empty());
  // Byte \377 is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. In the expected
  // text "b" is a separate literal, because a hex escape takes every hex digit that follows and
  // would swallow it.
  const CaptureCase cases[] = {
      {"StandardErrorIsDropped", "echo out; echo err >&2; echo more", 5000ms, "", "out\nmore\n"},
      {"BadBytesBecomeReplacement", "printf 'a\\377b'", 5000ms, "", "a\xEF\xBF\xBD" "b"},
      {"InputThenEndOfFile", "exec sh", 5000ms, "echo one\necho two\n", "one\ntwo\n"},
      {"InputToACommandThatDoesNotRead", "echo quick", 5000ms, std::string(100000, 'x'), "quick\n"},
      // Waits for an end of file that only our closing brings, so the server's session ends too.
      {"DeadlineKeepsWhatArrived", "echo early; cat >/dev/null", 1000ms, "", "early\n"},
      {"NoOutput", "true", 5000ms, "", ""},
  };
  // More captures than the server's session limit: each one's channel must have been closed.
  for (int pass = 0; pass < 2; ++pass) {
    // Six cases in two passes make twelve captures, one after another, on a connection allowed
    // four sessions with the terminal holding one. A channel left open by each would soon make a
    // later capture fail.
    for (const auto& c : cases) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = capture_on(*h_.sessions, id, c.command, c.limit, c.input).get();
      const auto took = std::chrono::steady_clock::now() - t0;
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
      EXPECT_EQ(*r, c.expected) << c.name;
      EXPECT_LT(took, c.limit + 1500ms) << c.name;
      if (c.limit == 1000ms) {
        // Returning well before the second is up would mean that something other than the deadline
        // ended the capture.
        EXPECT_GE(took, 900ms) << c.name;
      }
    }
  }
  // The cap: the message that passes 262144 bytes is the last one kept.
  const auto t0 = std::chrono::steady_clock::now();
  // The trailing cat keeps the command alive after its output, so the capture cannot end by
  // itself. Ending within 3 s of an 8 s limit leaves the cap as the cause.
  auto big = capture_on(*h_.sessions, id, "head -c 3000000 /dev/zero | tr '\\0' y; cat >/dev/null", 8s).get();
  ASSERT_TRUE(big.ok()) << big.message();
  EXPECT_GT(big->size(), kSshExecOutputCap);
  // A message is kept whole, so the result may pass the cap by up to one message: at most 262144 +
  // 32768 = 294912 bytes.
  EXPECT_LE(big->size(), kSshExecOutputCap + 32768);
  EXPECT_EQ(big->find_first_not_of('y'), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "the cap ends the collection";

  // Several at once on the one connection, beside the terminal.
  auto a = start(h_.rt, ssh_host_info(*h_.sessions, id));
  auto b = capture_on(*h_.sessions, id, "echo side", 5s);
  ASSERT_TRUE(ssh_write(*h_.sessions, id, "echo terminal-still-here\n").ok());
  EXPECT_TRUE(t.wait_output(*ch, "terminal-still-here\r\n"));
  auto ra = a.get();
  ASSERT_TRUE(ra.ok()) << ra.message();
  // The search text has no space after the colon, so it relies on the JSON being written
  // compactly.
  EXPECT_NE(ra->find("\"osId\":\"debian\""), std::string::npos) << *ra;
  auto rb = b.get();
  ASSERT_TRUE(rb.ok()) << rb.message();
  EXPECT_EQ(*rb, "side\n");
  t.take(*ch);
  EXPECT_EQ(t.output.find("@@"), std::string::npos) << "side output leaked into the terminal";
  ssh_close(*h_.sessions, id);
  ASSERT_TRUE(t.wait_exit(*ch));
}

TEST_F(HostFactsTest, ASessionThatEndsResolvesTheRequestsItStarted) {
  auto ch = std::make_shared<MemoryChannel>();
  Transcript t;
  const std::string id = open_ready("c1", ch, t);
  ASSERT_FALSE(id.empty());
  auto slow = capture_on(*h_.sessions, id, "echo started; cat >/dev/null", 8s);
  // Gives the command time to start and its first line time to arrive, since the test expects that
  // line to survive the closing.
  std::this_thread::sleep_for(300ms);
  const auto t0 = std::chrono::steady_clock::now();
  ssh_close(*h_.sessions, id);
  // The capture's own limit is 8 s, so being ready within 3 s shows that the closing ended it.
  ASSERT_EQ(slow.wait_for(3s), std::future_status::ready) << "the capture kept waiting after the session ended";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  auto r = slow.get();
  // Being cut off by the session's end counts as success with whatever had arrived, just as
  // reaching the deadline does.
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, "started\n");
  ASSERT_TRUE(t.wait_exit(*ch));
  EXPECT_EQ(t.exit["reason"], "fermée localement");

  // The terminal's exit has been seen by now, so the id is no longer listed and the request fails
  // at the lookup.
  auto gone = start(h_.rt, ssh_host_info(*h_.sessions, id)).get();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.message(), "session SSH inconnue");
  auto gone_shell = start(h_.rt, ssh_posix_shell(*h_.sessions, id)).get();
  ASSERT_FALSE(gone_shell.ok());
  EXPECT_EQ(gone_shell.message(), "session SSH inconnue");
}

// Without a server: what the commands answer when the session's task is gone or drops the request.
TEST(HostFactsRequestTest, AnEndedTaskAnswersAlreadyEnded) {
  Runtime rt(2, 1);
  SshSessions sessions;
  auto q = make_ssh_command_queue();
  // The id is listed but no session task serves the queue. The test holds the receiver itself and
  // so decides what becomes of each request.
  sessions.insert("s1", q.sender);
  // Queued, then dropped unprocessed with the receiver.
  auto facts = start(rt, ssh_host_info(sessions, "s1"));
  auto shell = start(rt, ssh_posix_shell(sessions, "s1"));
  const auto end = std::chrono::steady_clock::now() + 5s;
  int queued = 0;
  while (queued < 2 && std::chrono::steady_clock::now() < end) {
    // The popped command is destroyed at the end of this block. That alone must wake the waiting
    // request with an error; otherwise get() below would block for ever.
    if (auto c = q.receiver.try_pop()) {
      EXPECT_TRUE(std::holds_alternative<SshHostInfo>(*c) || std::holds_alternative<SshPosixShell>(*c));
      ++queued;  // popped and dropped without being started
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(queued, 2);
  EXPECT_EQ(facts.get().message(), "session SSH déjà terminée");
  EXPECT_EQ(shell.get().message(), "session SSH déjà terminée");
  // The receiver itself gone, the id still listed.
  q.receiver = SshCommandReceiver();
  EXPECT_EQ(start(rt, ssh_host_info(sessions, "s1")).get().message(), "session SSH déjà terminée");
  EXPECT_EQ(start(rt, ssh_posix_shell(sessions, "s1")).get().message(), "session SSH déjà terminée");
  // An id that was never listed gets the other message, which keeps "unknown" apart from "already
  // ended".
  EXPECT_EQ(start(rt, ssh_host_info(sessions, "nope")).get().message(), "session SSH inconnue");
}

}  // namespace
}  // namespace hz
