#pragma once
// One holder at a time per name, in arrival order: the key scripts of one connection run one
// after the other (a deploy beside a remove would lose the appended line). Thread-safe; a turn
// passes to the next waiter when the Turn is dropped.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <asio.hpp>

#include "common/reply_slot.hpp"

namespace hz {

class ConnectionTurns : public std::enable_shared_from_this<ConnectionTurns> {
 public:
  class Turn {
   public:
    Turn(std::shared_ptr<ConnectionTurns> owner, std::string name) : owner_(std::move(owner)), name_(std::move(name)) {}
    Turn(Turn&& o) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (owner_) owner_->pass(name_);
    }

   private:
    std::shared_ptr<ConnectionTurns> owner_;
    std::string name_;
  };

  static std::shared_ptr<ConnectionTurns> make() { return std::shared_ptr<ConnectionTurns>(new ConnectionTurns()); }

  asio::awaitable<Turn> take(std::string name) {
    std::optional<ReplyReceiver<bool>> wait;
    {
      std::lock_guard l(m_);
      auto it = queues_.find(name);
      if (it == queues_.end()) {
        queues_.emplace(name, std::deque<ReplySender<bool>>{});
      } else {
        auto slot = make_reply_slot<bool>();
        it->second.push_back(std::move(slot.sender));
        wait.emplace(std::move(slot.receiver));
      }
    }
    if (wait) (void)co_await wait->wait();
    co_return Turn(shared_from_this(), std::move(name));
  }

  // Names with a holder (for tests).
  std::size_t busy() const {
    std::lock_guard l(m_);
    return queues_.size();
  }

 private:
  ConnectionTurns() = default;

  void pass(const std::string& name) {
    ReplySender<bool> next;
    {
      std::lock_guard l(m_);
      auto it = queues_.find(name);
      if (it == queues_.end()) return;
      if (it->second.empty()) {
        queues_.erase(it);
        return;
      }
      next = std::move(it->second.front());
      it->second.pop_front();
    }
    next.send(true);
  }

  mutable std::mutex m_;
  // Present while the name has a holder; the waiters behind it, first come first.
  std::map<std::string, std::deque<ReplySender<bool>>> queues_;
};

}  // namespace hz
