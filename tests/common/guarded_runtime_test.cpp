/*
 * Exercises a lock that refuses access after an exception escaped its holder, a runtime that keeps
 * blocking work away from its I/O threads, and a channel whose sender can wait for its reader. The
 * runtime tests pass their coroutines through run_on, which starts them on the I/O context and
 * blocks the test thread until a result or an exception arrives. Time limits are checked against
 * bounds well away from the expected duration, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "common/channel.hpp"
#include "common/guarded.hpp"
#include "common/runtime.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;

TEST(Guarded, AFailureWhileHoldingTheLockPoisonsIt) {
  Guarded<int> g(1);
  {
    auto l = g.lock();
    ASSERT_TRUE(l);
    **l = 2;
  }
  EXPECT_FALSE(g.poisoned());
  // Unwinding destroys l before the handler runs, so the guard is released while an exception is
  // in flight; the normal release above left the lock usable.
  try {
    auto l = g.lock();
    **l = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  EXPECT_FALSE(g.lock());
}

// Blocks the caller, so it must not be called from an I/O thread that the task needs. An exception
// from the task is stored in the promise and thrown again by get().
template <class T>
T run_on(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr ep, T v) {
    if (ep) p.set_exception(ep);
    else p.set_value(std::move(v));
  });
  return f.get();
}

TEST(Runtime, BlockingWorkRunsOffTheIoThreads) {
  Runtime rt(2, 4);
  const auto io_thread = run_on(rt, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  // The coroutine reaches rt through the lambda object, a temporary that lives until the full
  // expression ends; run_on returns only after the result is in, so the captures last long enough.
  const auto pool_thread = run_on(rt, [&]() -> asio::awaitable<std::thread::id> {
    co_return co_await run_blocking(rt.blocking_pool(), [] { return std::this_thread::get_id(); });
  }());
  EXPECT_NE(io_thread, pool_thread);
}

TEST(Runtime, DeadlineCutsASlowOperation) {
  Runtime rt(2, 2);
  auto slow = [](asio::any_io_executor ex) -> asio::awaitable<int> {
    asio::steady_timer t(ex, 5s);
    co_await t.async_wait(asio::use_awaitable);
    co_return 1;
  };
  auto fast = []() -> asio::awaitable<int> { co_return 7; };
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_on(rt, [&]() -> asio::awaitable<std::optional<int>> {
    co_return co_await with_deadline(slow(co_await asio::this_coro::executor), 50ms);
  }());
  EXPECT_FALSE(r);
  // Two seconds lies between the 50 ms deadline and the 5 s timer, so passing shows the timer was
  // not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(run_on(rt, [&]() -> asio::awaitable<std::optional<int>> { co_return co_await with_deadline(fast(), 1s); }()),
            std::optional<int>(7));
}

TEST(Runtime, ResolvesLoopbackAndKeepsDeadline) {
  Runtime rt(2, 4);
  auto r = run_on(rt, [&]() -> asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> {
    co_return co_await rt.resolver().resolve("127.0.0.1", 2222, LookupUse::interactive, 2s);
  }());
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_FALSE(r->empty());
  EXPECT_EQ(r->front().port(), 2222);
  EXPECT_EQ(r->front().address().to_string(), "127.0.0.1");

  // The .invalid domain is reserved and never resolves, so failure is expected with or without a
  // network.
  auto bad = run_on(rt, [&]() -> asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> {
    co_return co_await rt.resolver().resolve("nom-qui-n-existe-pas.invalid", 22, LookupUse::interactive, 5s);
  }());
  EXPECT_FALSE(bad.ok());
}

// One look-up stuck on the pool must not hold up the others.
TEST(Runtime, ASlowLookUpDoesNotDelayOthers) {
  Runtime rt(2, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  asio::post(rt.blocking_pool(), [released] { released.wait(); });
  const auto start = std::chrono::steady_clock::now();
  auto r = run_on(rt, [&]() -> asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> {
    co_return co_await rt.resolver().resolve("localhost", 80, LookupUse::interactive, 2s);
  }());
  EXPECT_TRUE(r.ok()) << r.message();
  // The bound is below the 2 s deadline, so a look-up that merely ran into its deadline would fail
  // here too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  release.set_value();
}

TEST(Channel, SenderWaitsUntilThePageCatchesUp) {
  Runtime rt(2, 2);
  MemoryChannel ch;
  for (int i = 0; i < 5; ++i) ch.push(std::string("{}"));
  std::promise<void> done;
  auto f = done.get_future();
  // Coroutine parameters live in its frame; lambda captures would not outlive spawn().
  auto waiter = [](MemoryChannel* c, std::promise<void>* p) -> asio::awaitable<void> {
    co_await wait_below(*c, 2);
    p->set_value();
  };
  rt.spawn(waiter(&ch, &done));
  // Five messages are queued and the limit is two, so the waiter must still be suspended; take()
  // then empties the queue and lets it finish.
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(ch.take().size(), 5u);
  EXPECT_EQ(f.wait_for(2s), std::future_status::ready);
  ch.close();
  EXPECT_FALSE(ch.push(std::string("{}")));
}

}  // namespace
}  // namespace hz
