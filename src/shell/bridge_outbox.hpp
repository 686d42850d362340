#pragma once
// Everything that goes from the core to the page (channel messages, channel end notices, application
// events, command answers) passes through one queue. Any thread may add to it; the main loop flushes
// it as one script per loop turn, one batch in flight at a time. A channel's backlog counts the
// messages not yet run by the page, so a slow page holds senders back through when_below(). A channel
// the page declared acknowledged counts them until the page says it is done with them (a terminal:
// parsed), which bounds what the page has waiting, not only what is on its way.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "commands/dispatch.hpp"

namespace hz::shell {

struct ChannelState;

// How a channel of the page script serialises in invoke arguments: "__CHANNEL__:<id>".
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// "__CHANNEL__:<id>" or the bare id; false for anything else (ids start at 1).
bool parse_channel_id(std::string_view text, std::uint64_t& id);

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Runs the script in the page and calls done() once the page has run it (main thread). The script
  // is only read during the call: one that carried answers (vault payloads, passwords) is wiped after.
  using Deliver = std::function<void(const std::string& script, std::function<void()> done)>;
  // Asks for one flush() of that outbox on the main loop soon; called from any thread, never under
  // the lock.
  using Schedule = std::function<void(std::weak_ptr<Outbox>)>;

  static constexpr std::size_t kDefaultBatchBytes = std::size_t(8) << 20;

  static std::shared_ptr<Outbox> create(Schedule schedule, Deliver deliver,
                                        std::size_t batch_bytes = kDefaultBatchBytes);

  // The channel the page created with this id; messages carry indexes from 0, and when the last
  // holder lets go an end notice follows. The same live id gives the same channel.
  ChannelPtr open_channel(std::uint64_t id);
  // The page no longer listens: pushes fail and waiting senders are released.
  void close_channel(std::uint64_t id);
  // The page acknowledges this channel's messages itself; sent before the call that carries it.
  void declare_acknowledged(std::uint64_t id);
  // The page is done with the channel's first `count` messages (a running total).
  void acknowledge(std::uint64_t id, std::uint64_t count);
  void emit(std::string_view event, std::string payload_json);
  // Answer of call `call` made by the page of generation `generation`; dropped for an older page.
  // Its text is wiped once handed to the page.
  void answer(std::uint64_t generation, std::uint64_t call, const Answer& answer);

  std::uint64_t generation() const;
  // A new page replaced the old one: its channels close, what was queued for it is dropped.
  void reset();
  // Main thread: sends one batch when none is in flight.
  void flush();
  // No more deliveries (window gone); channels close.
  void shutdown();

  // Internal, used by the channels.
  bool push(const std::shared_ptr<ChannelState>& ch, std::string json_text);
  bool push_all(const std::shared_ptr<ChannelState>& ch, std::vector<std::string>& json_texts);
  void end(const std::shared_ptr<ChannelState>& ch);
  std::size_t backlog(const ChannelState& ch) const;
  void when_below(const std::shared_ptr<ChannelState>& ch, std::size_t limit, std::function<void()> ready);
  bool closed(const ChannelState& ch) const;

  Outbox(Schedule schedule, Deliver deliver, std::size_t batch_bytes);

 private:
  enum class Kind : std::uint8_t { message, end, event, ok, error };
  struct Entry {
    Kind kind;
    std::uint64_t a = 0;  // channel id or call id
    std::uint64_t b = 0;  // message index
    std::string name;     // event name, as a JSON string
    std::string body;     // JSON text
    std::shared_ptr<ChannelState> channel;
  };

  void enqueue_locked(Entry e, bool& schedule_now);
  // Answers never sent leave nothing readable behind either.
  void drop_queue_locked();
  void close_locked(ChannelState& ch, std::vector<std::function<void()>>& ready);
  void close_all_locked(std::vector<std::function<void()>>& ready);
  void release_locked(ChannelState& ch, std::vector<std::function<void()>>& ready);
  void delivered(std::vector<std::shared_ptr<ChannelState>> sent);

  Schedule schedule_;
  Deliver deliver_;
  std::size_t batch_bytes_;

  mutable std::mutex m_;
  std::deque<Entry> queue_;
  std::size_t queued_bytes_ = 0;
  struct Slot {
    std::weak_ptr<Channel> channel;
    std::shared_ptr<ChannelState> state;
  };
  std::map<std::uint64_t, Slot> channels_;
  std::uint64_t generation_ = 1;
  bool scheduled_ = false;
  bool in_flight_ = false;
  bool shut_ = false;
};

}  // namespace hz::shell
