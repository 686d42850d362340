// One-shot reply slots: a value crosses threads once; a sending side dropped without one is seen.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/reply_slot.hpp"
#include "common/runtime.hpp"

namespace hz {
namespace {

template <class T>
std::optional<T> wait_on(Runtime& rt, ReplyReceiver<T> rx) {
  std::promise<std::optional<T>> done;
  auto f = done.get_future();
  // The lambda captures nothing and gets the receiver as a parameter, which is kept in the
  // coroutine frame. A capture would vanish with the temporary closure while the wait still runs.
  // The promise can be passed by reference because f.get() holds this function until it is set.
  asio::co_spawn(
      rt.executor(),
      [](ReplyReceiver<T> r, std::promise<std::optional<T>>& p) -> asio::awaitable<void> {
        p.set_value(co_await r.wait());
      }(std::move(rx), done),
      asio::detached);
  return f.get();
}

TEST(ReplySlot, AValueSentFromAnotherThreadArrivesOnce) {
  Runtime rt(2, 1);
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = make_reply_slot<std::string>();
    // Sent before, during or after the wait starts.
    std::thread sender([tx = tx, round] {
      // Yielding in odd rounds varies which side comes first.
      if (round % 2) std::this_thread::yield();
      tx.send("réponse " + std::to_string(round));
      // The slot is already filled, so this second value must not replace the first.
      tx.send("ignorée");
    });
    auto v = wait_on(rt, std::move(rx));
    sender.join();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, "réponse " + std::to_string(round));
  }
}

TEST(ReplySlot, TheLastCopyOfTheSenderGoneWithoutAValueReleasesTheWaiter) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_reply_slot<int>();
  auto copy = tx;
  // Drops the original sender, which leaves the copy handed to the thread as the last one.
  tx = ReplySender<int>();
  std::thread later([c = std::move(copy)]() mutable {
    // The pause gives the wait below time to start, so that the release meets a waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c = ReplySender<int>();
  });
  EXPECT_FALSE(wait_on(rt, std::move(rx)).has_value());
  later.join();
}

}  // namespace
}  // namespace hz
