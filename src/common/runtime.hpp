#pragma once
// The asynchronous runtime: an asio io_context run by a few threads (C++20 coroutines),
// a separate pool for blocking work, deadlines, and name resolution that never queues
// behind another slow look-up.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace hz {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a coroutine as a detached task on the runtime.
  void spawn(asio::awaitable<void> task);
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

// Runs fn() on the blocking pool and resumes the coroutine with its result on the caller's executor.
template <class F>
auto run_blocking(asio::thread_pool& pool, F fn) -> asio::awaitable<decltype(fn())> {
  using R = decltype(fn());
  auto ex = co_await asio::this_coro::executor;
  auto r = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<R>)>(
      [&pool, ex, fn = std::move(fn)](auto handler) mutable {
        asio::post(pool, [ex, fn = std::move(fn), handler = std::move(handler)]() mutable {
          std::exception_ptr ep;
          std::optional<R> r;
          try {
            r.emplace(fn());
          } catch (...) {
            ep = std::current_exception();
          }
          asio::post(ex, [handler = std::move(handler), ep, r = std::move(r)]() mutable {
            std::move(handler)(ep, std::move(r));
          });
        });
      },
      asio::use_awaitable);
  co_return std::move(*r);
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

struct ResolvedAddress {
  asio::ip::tcp::endpoint endpoint;
};

// getaddrinfo on the blocking pool, bounded by limit; the text of a failure is the resolver's.
asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_host(
    asio::thread_pool& pool, std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit);

}  // namespace hz
