#include "common/runtime.hpp"

#include <netdb.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <algorithm>
#include <cstring>

namespace hz {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads) : blocking_(blocking_threads) {
  if (io_threads == 0) io_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr ep) {
    if (ep) std::rethrow_exception(ep);
  });
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.join();
}

asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_host(
    asio::thread_pool& pool, std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  using R = Result<std::vector<asio::ip::tcp::endpoint>>;
  auto ex = co_await asio::this_coro::executor;
  // A late look-up finishes on the pool and drops its answer into the channel nobody reads any more.
  auto ch = std::make_shared<asio::experimental::concurrent_channel<void(std::error_code, std::shared_ptr<R>)>>(ex, 1);
  asio::post(pool, [ch, host = std::move(host), port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
      ch->try_send(std::error_code{}, std::make_shared<R>(make_error(::gai_strerror(rc))));
      return;
    }
    std::vector<asio::ip::tcp::endpoint> eps;
    for (addrinfo* a = res; a; a = a->ai_next) {
      asio::ip::tcp::endpoint ep;
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      ep.resize(a->ai_addrlen);
      eps.push_back(ep);
    }
    ::freeaddrinfo(res);
    if (eps.empty()) ch->try_send(std::error_code{}, std::make_shared<R>(make_error("aucune adresse trouvée")));
    else ch->try_send(std::error_code{}, std::make_shared<R>(std::move(eps)));
  });
  asio::steady_timer timer(ex, limit);
  auto r = co_await (ch->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() == 0) {
    auto& [ec, value] = std::get<0>(r);
    if (!ec && value) co_return std::move(*value);
  }
  co_return R(make_error("délai dépassé"));
}

}  // namespace hz
