#pragma once
// A per-call streaming channel to the page. The shell implements it over its bridge;
// sessions see only this. push() never blocks; senders that must not outrun the page
// wait with wait_below().
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

namespace hz {

class Channel {
 public:
  virtual ~Channel() = default;
  // Queues one message (a JSON text). False once the page side is gone.
  virtual bool push(std::string json_text) = 0;
  bool push(const nlohmann::json& message) { return push(message.dump()); }
  // Queues several messages in order, as one hand-over (the shell's: one lock, one wake of the
  // main loop); each stays a message of its own. False once the page side is gone.
  virtual bool push_all(std::vector<std::string>& json_texts) {
    bool ok = true;
    for (auto& t : json_texts) ok = push(std::move(t)) && ok;
    json_texts.clear();
    return ok;
  }
  // Messages queued and not yet handed to the page.
  virtual std::size_t backlog() const = 0;
  // Calls ready (on any thread) once backlog() <= limit or the channel is closed.
  virtual void when_below(std::size_t limit, std::function<void()> ready) = 0;
  virtual bool closed() const = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

// Suspends the coroutine until the channel's backlog is at most limit.
asio::awaitable<void> wait_below(Channel& channel, std::size_t limit);

// Application events ("sync://event", "deep-link://new-url").
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// In-memory channel for tests and for callers that collect messages.
class MemoryChannel : public Channel {
 public:
  bool push(std::string json_text) override;
  std::size_t backlog() const override;
  void when_below(std::size_t limit, std::function<void()> ready) override;
  bool closed() const override;
  // Takes the queued messages (as the page would), releasing waiting senders.
  std::vector<std::string> take();
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_ = make_impl();
  static std::shared_ptr<Impl> make_impl();
};

}  // namespace hz
