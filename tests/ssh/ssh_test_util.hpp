#pragma once
// Runs a coroutine on its own strand of a runtime and waits for its value.
#include <future>
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/runtime.hpp"
#include "sshd_fixture.hpp"

namespace hz::test {

template <class T>
T run_on_strand(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> done;
  auto f = done.get_future();
  auto strand = asio::make_strand(rt.io());
  asio::co_spawn(
      strand,
      [](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
        try {
          p.set_value(co_await std::move(t));
        } catch (...) {
          p.set_exception(std::current_exception());
        }
      }(std::move(task), done),
      asio::detached);
  return f.get();
}

}  // namespace hz::test
