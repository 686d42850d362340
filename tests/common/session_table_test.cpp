// The session table and the command queue shared by the SSH, SFTP and RDP sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/command_queue.hpp"
#include "common/session_table.hpp"

namespace hz {
namespace {

// A handle whose release reaches back into the table, as a session that unregisters itself when
// its last reference goes: released under the table's lock, this would deadlock.
struct ReentrantHandle {
  // Not owned, and used by the destructor, so the table must outlive each handle that points to
  // it.
  SessionTable<std::shared_ptr<ReentrantHandle>>* table = nullptr;
  std::string id;
  ~ReentrantHandle() {
    if (table) (void)table->find(id);
  }
};

TEST(SessionTable, ReplacedRemovedAndDrainedHandlesAreReleasedOutsideTheLock) {
  SessionTable<std::shared_ptr<ReentrantHandle>> table;
  auto make = [&](const std::string& id) {
    auto h = std::make_shared<ReentrantHandle>();
    h->table = &table;
    h->id = id;
    return h;
  };
  table.insert("a", make("a"));
  table.insert("a", make("a"));  // replaces: the first handle goes
  table.insert("b", make("b"));
  EXPECT_EQ(table.size(), 2u);
  table.remove("a");
  // Removing an id that is not in the table is allowed and changes nothing.
  table.remove("unknown");
  EXPECT_FALSE(table.find("a"));
  ASSERT_TRUE(table.find("b"));
  // drain hands the handles to the caller and empties the table. The handle of "b" is therefore
  // released by rest.clear(), and its destructor then looks itself up in an empty table.
  auto rest = table.drain();
  EXPECT_EQ(rest.size(), 1u);
  EXPECT_EQ(table.size(), 0u);
  rest.clear();
}

TEST(SessionTable, AFoundHandleOutlivesItsRemoval) {
  SessionTable<std::shared_ptr<int>> table;
  table.insert("s", std::make_shared<int>(7));
  auto held = table.find("s");
  table.remove("s");
  // Checks both layers: that an entry was found, and that the pointer in it is not null.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, 7) << "a running command keeps its session";
}

TEST(CommandQueue, KeepsOrderAcrossThreadsAndReportsTheEndOfTheSenders) {
  auto q = make_command_queue<int>();
  std::atomic<int> pings{0};
  // The counter is atomic because commands are sent from four threads at once.
  q.receiver.on_ready([&] { ++pings; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s = q.sender, t] {
      // The value carries both sender and position: 2037 is command 37 of thread 2, which the loop
      // below takes apart with / and %.
      for (int i = 0; i < 1000; ++i) (void)s.send(t * 1000 + i);
    });
  for (auto& t : threads) t.join();
  // Starts at -1 so that each sender's first command, 0, counts as an increase. Nothing is
  // expected about the order between senders.
  std::vector<int> last(4, -1);
  int n = 0;
  while (auto c = q.receiver.try_pop()) {
    const int t = *c / 1000, i = *c % 1000;
    EXPECT_GT(i, last[t]) << "each sender's commands arrive in its order";
    last[t] = i;
    ++n;
  }
  EXPECT_EQ(n, 4000);
  EXPECT_GE(pings.load(), 4000);
  EXPECT_FALSE(q.receiver.senders_gone()) << "the queue's own sender is still alive";
  // The queue is empty and a sender is alive, so neither half of the condition holds. With 42
  // queued, the predicate alone makes it true.
  EXPECT_FALSE(q.receiver.senders_gone_or_queued([](int) { return false; }));
  (void)q.sender.send(42);
  EXPECT_TRUE(q.receiver.senders_gone_or_queued([](int c) { return c == 42; }));
  // The threads' copies went when the threads were joined, so this drops the last sender.
  q.sender = CommandSender<int>();
  EXPECT_FALSE(q.receiver.senders_gone()) << "a queued command is still to be taken";
  EXPECT_TRUE(q.receiver.try_pop());
  EXPECT_TRUE(q.receiver.senders_gone());
}

TEST(CommandQueue, ADroppedReceiverRefusesSendsAndReleasesWhatWaited) {
  auto q = make_command_queue<std::shared_ptr<int>>();
  auto slot = std::make_shared<int>(1);
  ASSERT_TRUE(q.sender.send(slot));
  // One reference is held here and one by the queued command.
  EXPECT_EQ(slot.use_count(), 2);
  q.receiver = CommandReceiver<std::shared_ptr<int>>();
  EXPECT_EQ(slot.use_count(), 1) << "the queued reply slot is released with the receiver";
  EXPECT_FALSE(q.sender.send(slot));
  EXPECT_EQ(slot.use_count(), 1) << "a refused command is dropped, not kept";
  // A sender made by default belongs to no queue, and its send reports failure.
  EXPECT_FALSE(CommandSender<int>().send(1));
}

}  // namespace
}  // namespace hz
