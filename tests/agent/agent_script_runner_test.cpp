// The script runner against a real sshd with real sudo: accounts without a POSIX shell, output of
// both streams in arrival order, deadlines, the output cap, and every way to root (root login,
// sudo without password, sudo with the right or wrong password, requiretty, no sudo at all) with
// the password kept out of every output.
// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines and
// warns under the sanitizers; asio allocates and frees the frames itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>

#include "agent/agent_script_runner.hpp"
#include "agent_sshd_rig.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;
using test::TestUser;

// GoogleTest builds a new fixture for each test, so every test gets its own sshd and accounts. The
// helpers run one operation on a connection and flatten the result; rig_ is declared after rt_ and
// is therefore destroyed before it.
class ScriptRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = test::AgentSshdRig::start({});
    // GTEST_SKIP leaves SetUp and keeps the test body from running, so a machine that cannot start
    // the rig never reaches the null rig_.
    if (!r) GTEST_SKIP() << r.message();
    rig_ = std::move(r).value();
  }

  template <class T>
  Result<T> on(const SshTarget& target, std::function<asio::awaitable<T>(SshConnection&)> body) {
    return test::on_connection<T>(rt_, rig_->known(), target, std::move(body));
  }
  // The result has two layers: the outer one fails when the connection does, the inner one when
  // the script does. Both come back as one error, so a test that expects a given text must compare
  // the message to know which layer failed.
  Result<std::string> script(const TestUser& u, std::string text, std::chrono::seconds limit = 30s) {
    auto r = on<Result<std::string>>(rig_->target_for(u), [&](SshConnection& c) {
      return run_remote_script(c, text, limit);
    });
    if (!r) return r.error();
    return std::move(r).value();
  }
  // Takes a target rather than a user because the root login has no TestUser of its own in the
  // cases below.
  Result<std::string> as_root(const SshTarget& target, const RootAccess& access, std::string text) {
    auto r = on<Result<std::string>>(target, [&](SshConnection& c) {
      return run_remote_script_as_root(c, text, access, 30s);
    });
    if (!r) return r.error();
    return std::move(r).value();
  }
  Status sudo_check(const TestUser& u, const std::string& password) {
    auto r = on<Status>(rig_->target_for(u), [&](SshConnection& c) {
      return check_sudo_password(c, SecretString(password));
    });
    if (!r) return r.error();
    return std::move(r).value();
  }
  test::AgentAccounts& a() { return rig_->accounts(); }

  Runtime rt_{2, 2};
  std::unique_ptr<test::AgentSshdRig> rig_;
};

// Prints the effective user id on a line of its own, so that has_marker_line can look for
// HALVEX_UID=0 whatever else sudo or the shell writes around it.
constexpr const char* kWhoAmI = "echo HALVEX_UID=$(id -u)\n";

TEST_F(ScriptRunner, AnAccountWithoutAPosixShellGetsTheNoShellText) {
  auto r = script(*a().no_shell, "echo HALVEX_BEGIN\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kAgentNoPosixShellText);
}

TEST_F(ScriptRunner, BothStreamsAreKeptInTheOrderTheyArrive) {
  // The pauses put time between the writes. Standard output and standard error travel separately,
  // so without them the order of arrival would be down to chance.
  auto r = script(*a().password, "echo one\nsleep 0.3\necho HALVEX_ON_STDERR >&2\nsleep 0.3\necho three\n");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, "one\nHALVEX_ON_STDERR\nthree\n");
}

TEST_F(ScriptRunner, AScriptStillRunningAtItsDeadlineEndsWithTheTimeOutText) {
  const auto start = std::chrono::steady_clock::now();
  // The script would run for 30 seconds against a limit of 2. The bound of 8 seconds below shows
  // that the deadline ended it, with room for connecting on a slow machine.
  auto r = script(*a().password, "echo HALVEX_BEGIN\nsleep 30\necho HALVEX_END\n", 2s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kAgentScriptTimeoutText);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(ScriptRunner, EndlessOutputKeepsItsHeadAndItsTailWithinTheCap) {
  auto r = script(*a().password,
                  "echo HALVEX_BEGIN\ni=0\nwhile [ $i -lt 40000 ]; do echo \"ligne $i ................................."
                  "...........\"; i=$((i+1)); done\necho HALVEX_END\n",
                  120s);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->starts_with("HALVEX_BEGIN\nligne 0 "));
  EXPECT_TRUE(has_marker_line(*r, "HALVEX_END"));
  // The cut mark must be followed directly by the start of a line, so the tail begins on a whole
  // line and not in the middle of one.
  EXPECT_NE(r->find("[… sortie tronquée …]\nligne "), std::string::npos);
  // The 64 extra bytes leave room for the cut mark between head and tail.
  EXPECT_LE(r->size(), kAgentOutputHead + kAgentOutputTail + 64);
  // The output ends with HALVEX_END, yet the last line asked for is the one before it: last_lines
  // passes over marker lines.
  EXPECT_EQ(last_lines(*r, 1), "ligne 39999 ............................................");
}

TEST_F(ScriptRunner, ExecWithStdinReportsTheExitStatusAndOutput) {
  // cat returns only at the end of its input, so this also proves that the standard input is
  // closed after the text. The exit status 3 is reported as data and does not turn the result into
  // an error.
  auto r = on<Result<ExecOutput>>(rig_->target_for(*a().password), [](SshConnection& c) {
    return exec_with_stdin(c, "cat; exit 3", "entrée\n", 30s);
  });
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(r->ok()) << r->message();
  EXPECT_EQ((*r)->output, "entrée\n");
  EXPECT_EQ((*r)->exit_status, 3u);
}

TEST_F(ScriptRunner, EachWayToRootRunsTheScriptAsRootOrSaysWhySudoRefused) {
  struct Case {
    const char* what;
    SshTarget target;
    RootAccess access;
    const char* expect;  // "HALVEX_UID=0", or the start of the error
  };
  const std::string pw = a().password->password();
  // The unneeded password is written as a shell substitution: if a shell ever expanded it, "pwned"
  // would show in the output. The password with a line feed must be refused beforehand, because
  // sudo reads up to the line feed and the rest, here "id", would be left over as input for
  // something else.
  const Case cases[] = {
      {"root login", rig_->root_target(), RootLogin{}, "HALVEX_UID=0"},
      {"sudo without password", rig_->target_for(*a().nopasswd), SudoWithoutPassword{}, "HALVEX_UID=0"},
      {"sudo with its password", rig_->target_for(*a().password), SudoWithPassword{SecretString(pw)}, "HALVEX_UID=0"},
      {"a password given to an account that needs none", rig_->target_for(*a().nopasswd),
       SudoWithPassword{SecretString("$(echo pwned)")}, "HALVEX_UID=0"},
      {"Sudo on an account that needs a password", rig_->target_for(*a().password), SudoWithoutPassword{},
       "Exécution en root impossible : sudo: a password is required"},
      {"a wrong password", rig_->target_for(*a().password), SudoWithPassword{SecretString("faux")},
       "Exécution en root impossible : "},
      {"a password with a line feed", rig_->target_for(*a().password), SudoWithPassword{SecretString(pw + "\nid")},
       "Mot de passe sudo inutilisable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = as_root(c.target, c.access, kWhoAmI);
    // This one text also picks the branch: a marker means success and must match a whole line,
    // anything else is the start of an error, since what sudo adds after it can vary.
    const std::string expect = c.expect;
    if (expect.starts_with("HALVEX_")) {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_TRUE(has_marker_line(*r, expect)) << *r;
      EXPECT_EQ(r->find("pwned"), std::string::npos) << *r;
      // A password line that sudo did not read would reach the shell as a command, and the shell
      // would answer "not found".
      EXPECT_EQ(r->find("not found"), std::string::npos) << *r;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.message().starts_with(expect)) << r.message();
      EXPECT_EQ(r.message().find(pw), std::string::npos);
    }
  }
}

// Both runs share one connection on purpose. sudo may remember the first success and not ask
// again, and the second password line must then still not be run as a command or shown.
TEST_F(ScriptRunner, TwoPasswordScriptsInARowBothRunAndThePasswordShowsNowhere) {
  const std::string pw = a().password->password();
  const RootAccess access = SudoWithPassword{SecretString(pw)};
  auto r = on<std::vector<std::string>>(rig_->target_for(*a().password), [&](SshConnection& c)
                                            -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> outs;
    for (int i = 0; i < 2; ++i) {
      // The script prints the password itself: even then it is kept out of the answer.
      auto o = co_await run_remote_script_as_root(c, std::string(kWhoAmI) + "echo '" + pw + "'\n", access, 30s);
      // A failed run becomes ordinary text, so the loop goes on and the marker check below fails
      // with the reason printed.
      outs.push_back(o ? *o : "erreur : " + o.message());
    }
    co_return outs;
  });
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_EQ(r->size(), 2u);
  for (const auto& out : *r) {
    EXPECT_TRUE(has_marker_line(out, "HALVEX_UID=0")) << out;
    EXPECT_EQ(out.find(pw), std::string::npos) << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  }
}

TEST_F(ScriptRunner, TheSudoPasswordCheckTellsRefusalsFromRequiretty) {
  struct Case {
    const char* what;
    TestUser* user;
    std::string password;
    std::string_view expect;  // empty: accepted
  } cases[] = {
      {"right password", a().password.get(), a().password->password(), ""},
      {"no password needed", a().nopasswd.get(), "anything", ""},
      {"wrong password", a().password.get(), "faux", kSudoRefusedText},
      {"requiretty", a().requiretty.get(), a().requiretty->password(), kSudoRequiresTtyText},
      // Its name holds "tty", and sudo names it in its refusal: still a refusal.
      {"not in sudoers", a().no_sudo.get(), a().no_sudo->password(), kSudoRefusedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = sudo_check(*c.user, c.password);
    // An empty expectation means that sudo accepts the account, which includes the one that needs
    // no password and is given an arbitrary one.
    if (c.expect.empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      ASSERT_FALSE(st.ok());
      // Compared in full rather than by its start, because the point is which of the two texts was
      // chosen.
      EXPECT_EQ(st.message(), c.expect);
    }
  }
}

}  // namespace
}  // namespace hz
