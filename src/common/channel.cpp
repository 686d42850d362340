/*
 * Lets a sender coroutine wait for a slow reader, and provides a channel that keeps its messages
 * in memory. Senders push and then wait; take() or close() changes the state and runs the waiters
 * whose condition is now met. One mutex guards queue, waiters and closed flag, and callbacks run
 * after it is released.
 */
#include "common/channel.hpp"

#include <mutex>
#include <vector>

namespace hz {

asio::awaitable<void> wait_below(Channel& channel, std::size_t limit) {
  if (channel.backlog() <= limit || channel.closed()) co_return;
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&channel, limit, ex](auto handler) {
        // std::function needs a copyable callable and the handler may be move-only, so it is
        // shared. Posting resumes the coroutine on its own executor, not on the thread that
        // drained the channel.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        channel.when_below(limit, [h, ex] { asio::post(ex, [h] { std::move (*h)(); }); });
      },
      asio::use_awaitable);
}

struct MemoryChannel::Impl {
  mutable std::mutex m;
  std::vector<std::string> queue;
  std::vector<std::pair<std::size_t, std::function<void()>>> waiters;
  bool closed = false;

  // Runs (outside the lock) the waiters whose limit is now met.
  void release(std::unique_lock<std::mutex>& l) {
    // Expects the lock held and returns with it released. Waiters leave the list before they run,
    // so each runs once and may call back into the channel without deadlock.
    std::vector<std::function<void()>> ready;
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (closed || queue.size() <= it->first) {
        ready.push_back(std::move(it->second));
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
    l.unlock();
    for (auto& f : ready) f();
  }
};

std::shared_ptr<MemoryChannel::Impl> MemoryChannel::make_impl() { return std::make_shared<Impl>(); }

bool MemoryChannel::push(std::string json_text) {
  std::lock_guard l(impl_->m);
  if (impl_->closed) return false;
  impl_->queue.push_back(std::move(json_text));
  return true;
}

std::size_t MemoryChannel::backlog() const {
  std::lock_guard l(impl_->m);
  return impl_->queue.size();
}

void MemoryChannel::when_below(std::size_t limit, std::function<void()> ready) {
  std::unique_lock l(impl_->m);
  impl_->waiters.emplace_back(limit, std::move(ready));
  // A limit already met runs ready at once, so a drain just before registration is not missed.
  impl_->release(l);
}

bool MemoryChannel::closed() const {
  std::lock_guard l(impl_->m);
  return impl_->closed;
}

std::vector<std::string> MemoryChannel::take() {
  std::unique_lock l(impl_->m);
  std::vector<std::string> out;
  // The queue is emptied before the waiters are checked, so they see a backlog of zero.
  out.swap(impl_->queue);
  impl_->release(l);
  return out;
}

void MemoryChannel::close() {
  std::unique_lock l(impl_->m);
  // Closing meets every limit; messages already queued can still be taken.
  impl_->closed = true;
  impl_->release(l);
}

}  // namespace hz
