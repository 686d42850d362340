#include "common/runtime.hpp"

#include <algorithm>

namespace hz {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads, NameLookup lookup)
    : blocking_(blocking_threads), resolver_(std::move(lookup)) {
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

}  // namespace hz
