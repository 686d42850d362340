#pragma once
// The asynchronous runtime: an asio io_context run by a few threads (C++20 coroutines),
// a separate pool for blocking work, deadlines, and the name resolver (threads of its own, so a
// slow look-up holds neither the pool nor an interactive open).
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/name_resolver.hpp"
#include "common/result.hpp"

namespace hz {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 16, NameLookup lookup = system_name_lookup);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  NameResolver& resolver() { return resolver_; }

  // Starts a coroutine as a detached task on the runtime.
  void spawn(asio::awaitable<void> task);
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  NameResolver resolver_;
  std::vector<std::thread> threads_;
};

// Runs fn() on the blocking pool and resumes the coroutine with its result on the caller's executor.
// g++ 12 destroys the by-value captures of a lambda written inside a co_await expression twice. So
// the work, its result and the executor stay in this frame and the initiation captures only their
// addresses; callers likewise name a capturing lambda first and pass it with std::move:
//   auto work = [key] { ... };  co_await run_blocking(pool, std::move(work));
template <class F>
auto run_blocking(asio::thread_pool& pool, F fn) -> asio::awaitable<decltype(fn())> {
  using R = decltype(fn());
  auto ex = co_await asio::this_coro::executor;
  F work = std::move(fn);
  std::optional<R> result;
  std::exception_ptr failure;
  auto initiation = [pool_p = &pool, ex_p = &ex, work_p = &work, result_p = &result, failure_p = &failure](
                        auto handler) {
    asio::post(*pool_p, [ex_p, work_p, result_p, failure_p, handler = std::move(handler)]() mutable {
      try {
        result_p->emplace((*work_p)());
      } catch (...) {
        *failure_p = std::current_exception();
      }
      asio::post(*ex_p, std::move(handler));
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Races op with a deadline; nullopt when the time ran out first (op is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

}  // namespace hz
