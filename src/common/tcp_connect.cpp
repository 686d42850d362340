/*
 * Walks the addresses one at a time in a coroutine raced against a single timer. The first socket
 * that connects ends the walk; otherwise the error of the last attempt remains. An expired timer
 * overrides whatever the attempts left.
 */
#include "common/tcp_connect.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace hz {

using asio::experimental::as_tuple;

asio::awaitable<TcpConnectOutcome> tcp_connect_with_timeout(std::vector<asio::ip::tcp::endpoint> addresses,
                                                            std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  TcpConnectOutcome out;
  // Stands when the address list is empty, since the loop then never overwrites it.
  out.error = asio::error::host_not_found;
  auto attempt = [&]() -> asio::awaitable<void> {
    for (const auto& ep : addresses) {
      asio::ip::tcp::socket s(ex);
      auto [ec] = co_await s.async_connect(ep, as_tuple(asio::use_awaitable));
      if (!ec) {
        out.socket.emplace(std::move(s));
        out.error = {};
        co_return;
      }
      out.error = ec;
      // Losing the race cancels the pending connect with this error, so the remaining addresses
      // are not tried.
      if (ec == asio::error::operation_aborted) co_return;
    }
  };
  asio::steady_timer timer(ex, limit);
  auto r = co_await (attempt() || timer.async_wait(as_tuple(asio::use_awaitable)));
  // Index 1 is the timer. Dropping the socket ensures that timed_out never comes with a
  // connection.
  if (r.index() == 1) {
    out.socket.reset();
    out.timed_out = true;
  }
  co_return out;
}

}  // namespace hz
