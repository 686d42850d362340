// The name resolver's thread budget: background look-ups keep to their share, abandoned look-ups
// hold at most the cap of threads, and a look-up given up while queued never runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/name_resolver.hpp"
#include "common/runtime.hpp"
#include "support/silent_names.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;

using test::SilentNames;

// Names ending in ".never" never answer until released; others answer 127.0.0.1.
NameLookup silent_lookup(std::shared_ptr<SilentNames> s) {
  // Names that are answered get one endpoint carrying the asked port, so a test can check that the
  // port given to resolve comes back in the answer.
  return test::silent_lookup(std::move(s), [](const std::string&, std::uint16_t port) -> Result<Endpoints> {
    return Endpoints{{asio::ip::make_address("127.0.0.1"), port}};
  });
}

template <class T>
T run_on(Runtime& rt, asio::awaitable<T> task) {
  // The promise lives in this stack frame and the completion handler refers to it. Blocking in
  // f.get() keeps the frame alive until the handler has set it, so the call must come from a
  // thread the runtime does not need for the task.
  std::promise<T> p;
  auto f = p.get_future();
  // The strand matters to resolve_many: its completion handlers share a counter and a vector
  // without a lock, and the runtime has two threads to run them on. A task that throws has its
  // exception rethrown by f.get() in the test thread.
  asio::co_spawn(asio::make_strand(rt.io()), std::move(task), [&p](std::exception_ptr ep, T v) {
    if (ep) p.set_exception(ep);
    else p.set_value(std::move(v));
  });
  return f.get();
}

// Starts n look-ups at once and waits for all of their answers.
std::vector<Result<Endpoints>> resolve_many(Runtime& rt, NameResolver& r, int n, LookupUse use,
                                            std::chrono::milliseconds limit) {
  // The closure is a temporary and the coroutine reads its captures through it. That holds because
  // run_on blocks until the coroutine has finished, within the same full expression.
  return run_on(rt, [&]() -> asio::awaitable<std::vector<Result<Endpoints>>> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::optional<Result<Endpoints>>> answers(n);
    // Used as a signal, not a clock: it never expires on its own, and the last answer cancels it
    // to wake the waiting coroutine. With n = 0 no handler would cancel it, so n must be at least
    // 1.
    asio::steady_timer all_done(ex, std::chrono::steady_clock::time_point::max());
    int left = n;
    for (int i = 0; i < n; ++i)
      asio::co_spawn(ex, r.resolve("h" + std::to_string(i) + ".never", 22, use, limit),
                     [&, i](std::exception_ptr, Result<Endpoints> a) {
                       // Answers may finish in any order; the index keeps answer i with look-up i,
                       // and the optional marks a place not yet filled.
                       answers[i] = std::move(a);
                       if (--left == 0) all_done.cancel();
                     });
    // Cancellation is the normal way out of this wait. Without redirect_error it would be thrown
    // as an exception.
    asio::error_code ec;
    co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::vector<Result<Endpoints>> out;
    for (auto& a : answers) out.push_back(std::move(*a));
    co_return out;
  }());
}

Result<Endpoints> resolve_one(Runtime& rt, NameResolver& r, std::string host, LookupUse use) {
  return run_on(rt, r.resolve(std::move(host), 22, use, 1s));
}

TEST(NameResolver, BackgroundLookUpsKeepToTheirShareAndLeaveRoomForInteractiveOnes) {
  Runtime rt(2, 2);
  auto silent = std::make_shared<SilentNames>();
  // Of the 20 background look-ups below, 2 get a thread and stay stuck on their silent name; the
  // other 18 are still queued when their 200 ms run out.
  NameResolver r(silent_lookup(silent), {.threads = 6, .background = 2});
  auto answers = resolve_many(rt, r, 20, LookupUse::background, 200ms);
  for (auto& a : answers) EXPECT_EQ(a.ok() ? "" : a.message(), "délai dépassé");
  EXPECT_EQ(silent->entered.load(), 2);
  EXPECT_EQ(r.threads_in_use(), 2u);
  // Background look-ups wait for their own share, never the interactive part.
  EXPECT_FALSE(resolve_one(rt, r, "a.never", LookupUse::background).ok());
  const auto start = std::chrono::steady_clock::now();
  // Four of the six threads are still free for interactive use. The 500 ms bound is half of the 1
  // s limit in resolve_one, so an answer that came only after a long wait would fail.
  auto open = resolve_one(rt, r, "serveur.example", LookupUse::interactive);
  ASSERT_TRUE(open.ok()) << open.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  silent->release();
}

TEST(NameResolver, AbandonedLookUpsHoldAtMostTheCapAndQueuedOnesGivenUpNeverRun) {
  Runtime rt(2, 2);
  auto silent = std::make_shared<SilentNames>();
  // With 12 interactive look-ups and 4 threads, 4 enter the look-up function and 8 stay queued
  // until their callers give up.
  NameResolver r(silent_lookup(silent), {.threads = 4, .background = 2});
  auto answers = resolve_many(rt, r, 12, LookupUse::interactive, 200ms);
  for (auto& a : answers) EXPECT_FALSE(a.ok());
  EXPECT_EQ(silent->entered.load(), 4);
  EXPECT_EQ(r.threads_in_use(), 4u);
  silent->release();
  // The threads let go in their own time after the release, so the count is polled for up to 2 s
  // (200 times 10 ms) instead of being read once.
  for (int i = 0; i < 200 && r.threads_in_use() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r.threads_in_use(), 0u);
  EXPECT_EQ(silent->entered.load(), 4) << "look-ups whose callers left while queued must not run";
  auto later = resolve_one(rt, r, "serveur.example", LookupUse::background);
  ASSERT_TRUE(later.ok()) << later.message();
  EXPECT_EQ(later->front().port(), 22);
}

TEST(NameResolver, AQueuedLookUpRunsWhenAThreadFrees) {
  Runtime rt(2, 2);
  auto silent = std::make_shared<SilentNames>();
  NameResolver r(silent_lookup(silent), {.threads = 1, .background = 1});
  std::promise<Result<Endpoints>> stuck;
  // The 5 s limit outlasts the polling below (at most 1 s) and the 100 ms check, so neither
  // look-up gives up before the release.
  asio::co_spawn(rt.io(), r.resolve("a.never", 22, LookupUse::interactive, 5s),
                 [&](std::exception_ptr, Result<Endpoints> a) { stuck.set_value(std::move(a)); });
  // The only thread must be held by the first look-up before the second one is queued; otherwise
  // the second might run first and the test would prove nothing.
  for (int i = 0; i < 200 && silent->entered.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  std::promise<Result<Endpoints>> queued;
  asio::co_spawn(rt.io(), r.resolve("serveur.example", 22, LookupUse::interactive, 5s),
                 [&](std::exception_ptr, Result<Endpoints> a) { queued.set_value(std::move(a)); });
  auto queued_f = queued.get_future();
  // This name would be answered at once if it had a thread, so a timeout here means that it is
  // still queued.
  EXPECT_EQ(queued_f.wait_for(100ms), std::future_status::timeout);
  silent->release();
  EXPECT_EQ(stuck.get_future().get().message(), "pas de réponse");
  EXPECT_TRUE(queued_f.get().ok());
}

}  // namespace
}  // namespace hz
