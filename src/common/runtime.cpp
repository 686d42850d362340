#include "common/runtime.hpp"

namespace hz {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads, NameLookup lookup)
    : blocking_(blocking_threads), resolver_(std::move(lookup)) {
  // Two: a session's work is serial on its strand, and every hand-over between the pool's threads
  // is a wake-up (with eight, the core spent about 1.7 times ssh's CPU per byte of terminal output
  // in the scheduler; with two, as much as ssh). The second keeps one long step from holding the rest.
  if (io_threads == 0) io_threads = 2;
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
