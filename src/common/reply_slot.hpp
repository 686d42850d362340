#pragma once
// One-shot reply slot: the sending side delivers at most one value; the waiting coroutine gets it,
// or nullopt once every copy of the sending side is gone without one. Thread-safe; the waiter
// resumes on its own executor.
//
//   auto [tx, rx] = make_reply_slot<int>();
//   hand tx to another task (copies share the slot);  tx.send(42);
//   std::optional<int> v = co_await rx.wait();
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio.hpp>

namespace hz {

namespace detail {

template <class T>
struct ReplyState {
  std::mutex m;
  std::optional<T> value;
  bool settled = false;       // a value came, or every sender is gone
  std::function<void()> wake;  // set while the receiver waits

  void settle(std::optional<T> v) {
    std::function<void()> w;
    {
      std::lock_guard l(m);
      if (settled) return;
      settled = true;
      value = std::move(v);
      w = std::move(wake);
    }
    if (w) w();
  }
};

// Shared by the copies of one sender; the last one to go settles an empty slot.
template <class T>
struct ReplySenderEnd {
  explicit ReplySenderEnd(std::shared_ptr<ReplyState<T>> state) : s(std::move(state)) {}
  ReplySenderEnd(const ReplySenderEnd&) = delete;
  ReplySenderEnd& operator=(const ReplySenderEnd&) = delete;
  ~ReplySenderEnd() { s->settle(std::nullopt); }
  std::shared_ptr<ReplyState<T>> s;
};

}  // namespace detail

template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> s)
      : end_(std::make_shared<detail::ReplySenderEnd<T>>(std::move(s))) {}
  // Later sends, and sends after the receiver has gone, are dropped.
  void send(T value) const {
    if (end_) end_->s->settle(std::move(value));
  }

 private:
  std::shared_ptr<detail::ReplySenderEnd<T>> end_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> s) : s_(std::move(s)) {}

  // Once: the value, or nullopt when the sending side was released without one.
  asio::awaitable<std::optional<T>> wait() {
    auto ex = co_await asio::this_coro::executor;
    // g++ 12 destroys the captures of a lambda inside a co_await expression twice: this one holds
    // only addresses of what this frame keeps alive (see run_blocking).
    auto initiation = [st = s_.get(), ex_p = &ex](auto handler) {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      auto resume = [h, ex = *ex_p] { asio::post(ex, [h] { std::move (*h)(); }); };
      std::unique_lock l(st->m);
      if (st->settled) {
        l.unlock();
        resume();
        return;
      }
      st->wake = std::move(resume);
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation), asio::use_awaitable);
    std::lock_guard l(s_->m);
    co_return std::move(s_->value);
  }

 private:
  std::shared_ptr<detail::ReplyState<T>> s_;
};

template <class T>
struct ReplySlot {
  ReplySender<T> sender;
  ReplyReceiver<T> receiver;
};

template <class T>
ReplySlot<T> make_reply_slot() {
  auto s = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace hz
