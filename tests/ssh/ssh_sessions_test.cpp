// The session table and command queues, and the host-key record file.
#include <gtest/gtest.h>

#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_sessions.hpp"
#include "sshd_fixture.hpp"

namespace hz {
namespace {

TEST(SshSessionsTest, SendReachesTheQueueUntilTheTaskIsGone) {
  SshSessions sessions;
  auto q = make_ssh_command_queue();
  int notified = 0;
  q.receiver.on_ready([&] { ++notified; });
  sessions.insert("s1", q.sender);
  EXPECT_EQ(send_to_ssh_session(sessions, "nope", SshClose{}).message(), "session SSH inconnue");
  ASSERT_TRUE(send_to_ssh_session(sessions, "s1", SshWrite{"ab"}).ok());
  ASSERT_TRUE(send_to_ssh_session(sessions, "s1", SshResize{0, 4294967295u}).ok());
  EXPECT_EQ(notified, 2);
  auto first = q.receiver.try_pop();
  ASSERT_TRUE(first && std::holds_alternative<SshWrite>(*first));
  EXPECT_EQ(std::get<SshWrite>(*first).bytes, "ab");
  auto second = q.receiver.try_pop();
  ASSERT_TRUE(second && std::holds_alternative<SshResize>(*second));
  EXPECT_EQ(std::get<SshResize>(*second).rows, 4294967295u);

  // A queued reply slot is released when the receiver goes without running it.
  bool released = false;
  auto slot = std::shared_ptr<void>(nullptr, [&](void*) { released = true; });
  ASSERT_TRUE(send_to_ssh_session(sessions, "s1", SshHostInfo{[slot](std::shared_ptr<SshConnection>) {}}).ok());
  slot.reset();
  q.receiver = SshCommandReceiver();
  EXPECT_TRUE(released);
  EXPECT_EQ(send_to_ssh_session(sessions, "s1", SshClose{}).message(), "session SSH déjà terminée");
}

TEST(SshSessionsTest, CloseAllDrainsAndClosesEach) {
  SshSessions sessions;
  auto a = make_ssh_command_queue();
  auto b = make_ssh_command_queue();
  sessions.insert("a", std::move(a.sender));
  sessions.insert("b", std::move(b.sender));
  close_all_ssh_sessions(sessions);
  EXPECT_EQ(sessions.size(), 0u);
  for (auto* rx : {&a.receiver, &b.receiver}) {
    auto c = rx->try_pop();
    ASSERT_TRUE(c && std::holds_alternative<SshClose>(*c));
    EXPECT_TRUE(rx->senders_gone()) << "the table released its sending end";
  }
}

TEST(KnownHostKeysTest, FirstContactIsRecordedPerHostAndPort) {
  test::TempDir dir;
  const auto file = dir.path() / "sub" / "known.json";
  KnownHostKeys known(file);
  const std::string a = "SHA256:" + std::string(43, 'A'), b = "SHA256:" + std::string(43, 'B');
  EXPECT_TRUE(known.check_and_record("h", 22, a).ok());
  EXPECT_TRUE(known.check_and_record("h", 22, a).ok());
  EXPECT_TRUE(known.check_and_record("h", 2222, b).ok()) << "another port is another entry";
  EXPECT_TRUE(known.check_and_record("H", 22, b).ok()) << "host compared as stored";
  auto changed = KnownHostKeys(file).check_and_record("h", 22, b);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.message().find(a), std::string::npos);
  EXPECT_NE(changed.message().find(b), std::string::npos);
  EXPECT_NE(changed.message().find(file.string()), std::string::npos);
  // A damaged file refuses rather than starting over with one entry (see known_host_keys_test.cpp).
  test::run_program({"/bin/sh", "-c", "echo garbage > " + file.string()});
  EXPECT_FALSE(KnownHostKeys(file).check_and_record("h", 22, b).ok());
  EXPECT_EQ(test::read_text(file.string()), "garbage\n");
}

}  // namespace
}  // namespace hz
