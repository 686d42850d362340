#pragma once
// The command queue between a session's commands and the task that owns the session: unbounded,
// FIFO, never waits. Copies of the sender share one end; when the last copy goes the receiver
// learns it. Dropping the receiver drops every queued command (and the reply slots they hold).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace hz {

namespace detail {

template <class Command>
struct CommandQueueState {
  std::mutex m;
  std::deque<Command> queue;
  bool receiver_alive = true;
  bool senders_alive = true;
  std::function<void()> notify;

  // Wakes the receiver outside the lock, so a notify that takes other locks cannot deadlock.
  void ping(std::unique_lock<std::mutex>& l) {
    auto n = notify;
    l.unlock();
    if (n) n();
  }
};

template <class Command>
struct CommandSenderEnd {
  std::shared_ptr<CommandQueueState<Command>> s;
  explicit CommandSenderEnd(std::shared_ptr<CommandQueueState<Command>> st) : s(std::move(st)) {}
  CommandSenderEnd(const CommandSenderEnd&) = delete;
  CommandSenderEnd& operator=(const CommandSenderEnd&) = delete;
  ~CommandSenderEnd() {
    std::unique_lock l(s->m);
    s->senders_alive = false;
    s->ping(l);
  }
};

}  // namespace detail

template <class Command>
class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<detail::CommandSenderEnd<Command>> s) : s_(std::move(s)) {}

  // False when the receiver is gone; the command is then dropped.
  bool send(Command command) const {
    if (!s_) return false;
    auto& st = *s_->s;
    std::unique_lock l(st.m);
    if (!st.receiver_alive) {
      l.unlock();
      return false;  // the command (and any reply slot) is dropped here, outside the lock
    }
    st.queue.push_back(std::move(command));
    st.ping(l);
    return true;
  }

 private:
  std::shared_ptr<detail::CommandSenderEnd<Command>> s_;
};

template <class Command>
class CommandReceiver {
 public:
  CommandReceiver() = default;
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueueState<Command>> s) : s_(std::move(s)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&& o) noexcept {
    CommandReceiver old(std::move(o));
    std::swap(s_, old.s_);
    return *this;
  }
  ~CommandReceiver() {
    if (!s_) return;
    std::deque<Command> dropped;
    {
      std::lock_guard l(s_->m);
      s_->receiver_alive = false;
      s_->notify = nullptr;
      dropped.swap(s_->queue);
    }
    // dropped commands release their reply slots here, outside the lock
  }

  std::optional<Command> try_pop() {
    if (!s_) return std::nullopt;
    std::lock_guard l(s_->m);
    if (s_->queue.empty()) return std::nullopt;
    std::optional<Command> c(std::in_place, std::move(s_->queue.front()));
    s_->queue.pop_front();
    return c;
  }

  // True once every sender is gone and nothing is queued.
  bool senders_gone() const {
    if (!s_) return true;
    std::lock_guard l(s_->m);
    return !s_->senders_alive && s_->queue.empty();
  }

  // Every sender is gone, or a queued command matches: lets a long operation give way to a close.
  template <class Pred>
  bool senders_gone_or_queued(Pred&& pred) const {
    if (!s_) return true;
    std::lock_guard l(s_->m);
    if (!s_->senders_alive) return true;
    for (const auto& c : s_->queue)
      if (pred(c)) return true;
    return false;
  }

  // Called on the sender's thread after each send and when the last sender goes; the receiver
  // re-checks try_pop, so a spurious call is harmless.
  void on_ready(std::function<void()> notify) {
    if (!s_) return;
    std::lock_guard l(s_->m);
    s_->notify = std::move(notify);
  }

 private:
  std::shared_ptr<detail::CommandQueueState<Command>> s_;
};

template <class Command>
struct CommandQueue {
  CommandSender<Command> sender;
  CommandReceiver<Command> receiver;
};

template <class Command>
CommandQueue<Command> make_command_queue() {
  auto st = std::make_shared<detail::CommandQueueState<Command>>();
  return {CommandSender<Command>(std::make_shared<detail::CommandSenderEnd<Command>>(st)),
          CommandReceiver<Command>(st)};
}

}  // namespace hz
