/*
 * Queues what threads send to the page and hands it over in batches of script text. push(), end(),
 * emit() and answer() add entries under m_ and ask for a flush() when none is scheduled or in
 * flight. flush() packs entries in order into one __hzrx call; once the page has run it,
 * delivered() lowers backlogs, wakes waiting senders and schedules the next batch. Callbacks and
 * flush requests gathered under m_ run after unlocking, since they may come back into the outbox
 * and m_ is not recursive.
 */
#include "shell/bridge_outbox.hpp"

#include "common/secret.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace hz::shell {

// Shared by the outbox's slot, the BridgeChannel and the queued or in-flight messages, so the
// counts can still be adjusted after the slot is erased.
struct ChannelState {
  explicit ChannelState(std::uint64_t channel_id) : id(channel_id) {}
  const std::uint64_t id;
  // Guarded by the outbox's lock.
  std::uint64_t next_index = 0;
  std::size_t backlog = 0;
  bool closed = false;
  // Acknowledged by the page: a message leaves the backlog when acknowledged, not when delivered.
  bool acknowledged = false;
  std::uint64_t consumed = 0;  // messages acknowledged, from the first
  std::vector<std::pair<std::size_t, std::function<void()>>> waiters;
};

namespace {

// Holds the outbox weakly, so a channel does not keep it alive. Once the outbox is gone, pushes
// fail and when_below() calls back at once, so no sender is left waiting.
class BridgeChannel final : public Channel {
 public:
  BridgeChannel(std::shared_ptr<ChannelState> st, std::weak_ptr<Outbox> box)
      : st_(std::move(st)), box_(std::move(box)) {}
  ~BridgeChannel() override {
    if (auto b = box_.lock()) b->end(st_);
  }
  bool push(std::string json_text) override {
    auto b = box_.lock();
    return b && b->push(st_, std::move(json_text));
  }
  bool push_all(std::vector<std::string>& json_texts) override {
    auto b = box_.lock();
    if (b) return b->push_all(st_, json_texts);
    json_texts.clear();
    return false;
  }
  std::size_t backlog() const override {
    auto b = box_.lock();
    return b ? b->backlog(*st_) : 0;
  }
  void when_below(std::size_t limit, std::function<void()> ready) override {
    if (auto b = box_.lock()) b->when_below(st_, limit, std::move(ready));
    else ready();
  }
  bool closed() const override {
    auto b = box_.lock();
    return !b || b->closed(*st_);
  }

 private:
  std::shared_ptr<ChannelState> st_;
  std::weak_ptr<Outbox> box_;
};

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string json_text(const nlohmann::json& v) {
  // Invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Room for `extra` more bytes without the string moving on its own: a buffer it leaves behind is
// wiped first, since a batch may hold an answer carrying vault payloads or passwords.
void make_room(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  std::string bigger;
  bigger.reserve(std::max(out.capacity() * 2, out.size() + extra));
  bigger.append(out);
  secure_wipe(out.data(), out.size());
  out.swap(bigger);
}

void run_all(std::vector<std::function<void()>>& ready) {
  for (auto& f : ready) f();
}

}  // namespace

bool parse_channel_id(std::string_view text, std::uint64_t& id) {
  if (text.starts_with(kChannelPrefix)) text.remove_prefix(kChannelPrefix.size());
  if (text.empty() || text[0] == '+') return false;
  std::uint64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be the number: "__CHANNEL__:12" gives 12, while "12x", "0" and a value
  // past 64 bits fail and leave id unchanged.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n == 0) return false;
  id = n;
  return true;
}

std::shared_ptr<Outbox> Outbox::create(Schedule schedule, Deliver deliver, std::size_t batch_bytes) {
  return std::make_shared<Outbox>(std::move(schedule), std::move(deliver), batch_bytes);
}

Outbox::Outbox(Schedule schedule, Deliver deliver, std::size_t batch_bytes)
    : schedule_(std::move(schedule)), deliver_(std::move(deliver)), batch_bytes_(batch_bytes ? batch_bytes : 1) {}

ChannelPtr Outbox::open_channel(std::uint64_t id) {
  std::lock_guard l(m_);
  auto& slot = channels_[id];
  if (auto live = slot.channel.lock()) return live;
  // A state without a channel is one the page declared before its call: it keeps that.
  if (!slot.state || slot.state->closed || slot.state->next_index > 0) slot.state = std::make_shared<ChannelState>(id);
  if (shut_) slot.state->closed = true;
  auto ch = std::make_shared<BridgeChannel>(slot.state, weak_from_this());
  slot.channel = ch;
  return ch;
}

// Messages already queued are still sent. The channel's later end() finds its state closed and
// queues no notice.
void Outbox::close_channel(std::uint64_t id) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(m_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    close_locked(*it->second.state, ready);
    channels_.erase(it);
  }
  run_all(ready);
}

void Outbox::declare_acknowledged(std::uint64_t id) {
  std::lock_guard l(m_);
  if (shut_ || id == 0) return;
  auto& slot = channels_[id];
  if (!slot.state) slot.state = std::make_shared<ChannelState>(id);
  slot.state->acknowledged = true;
}

void Outbox::acknowledge(std::uint64_t id, std::uint64_t count) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(m_);
    auto it = channels_.find(id);
    if (it == channels_.end() || !it->second.state) return;
    ChannelState& ch = *it->second.state;
    // The page cannot be done with more than it was sent.
    const std::uint64_t n = std::min(count, ch.next_index);
    if (!ch.acknowledged || n <= ch.consumed) return;
    // With 10 sent and 4 consumed, a count of 7 takes 3 off the backlog. Repeated or older counts
    // were refused above, so the subtraction cannot wrap.
    ch.backlog -= std::min<std::size_t>(ch.backlog, std::size_t(n - ch.consumed));
    ch.consumed = n;
    release_locked(ch, ready);
  }
  run_all(ready);
}

void Outbox::close_all_locked(std::vector<std::function<void()>>& ready) {
  for (auto& [id, slot] : channels_) {
    (void)id;
    close_locked(*slot.state, ready);
  }
  channels_.clear();
}

// Read this when the call arrives, not when its answer is ready, or answer() cannot tell that the
// page changed in between.
std::uint64_t Outbox::generation() const {
  std::lock_guard l(m_);
  return generation_;
}

void Outbox::enqueue_locked(Entry e, bool& schedule_now) {
  queued_bytes_ += e.body.size() + e.name.size() + 32;
  queue_.push_back(std::move(e));
  // While a batch is in flight nothing is scheduled here, as delivered() does that. The flag is
  // only raised, so a push_all() loop keeps its first entry's request.
  if (!scheduled_ && !in_flight_) {
    scheduled_ = true;
    schedule_now = true;
  }
}

bool Outbox::push(const std::shared_ptr<ChannelState>& ch, std::string json_text) {
  bool schedule_now = false;
  {
    std::lock_guard l(m_);
    if (ch->closed || shut_) return false;
    // The index is taken under the same lock that queues the message, so queue order and index
    // order agree.
    Entry e{Kind::message, ch->id, ch->next_index++, {}, std::move(json_text), ch};
    ++ch->backlog;
    enqueue_locked(std::move(e), schedule_now);
  }
  if (schedule_now) schedule_(weak_from_this());
  return true;
}

bool Outbox::push_all(const std::shared_ptr<ChannelState>& ch, std::vector<std::string>& json_texts) {
  bool schedule_now = false;
  bool ok = true;
  {
    std::lock_guard l(m_);
    if (ch->closed || shut_) {
      ok = false;
    } else {
      for (auto& t : json_texts) {
        Entry e{Kind::message, ch->id, ch->next_index++, {}, std::move(t), ch};
        ++ch->backlog;
        enqueue_locked(std::move(e), schedule_now);
      }
    }
  }
  json_texts.clear();
  if (schedule_now) schedule_(weak_from_this());
  return ok;
}

void Outbox::end(const std::shared_ptr<ChannelState>& ch) {
  bool schedule_now = false;
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(m_);
    if (auto it = channels_.find(ch->id); it != channels_.end() && it->second.state == ch) channels_.erase(it);
    // Must come before close_locked(), which sets closed. The notice follows the channel's
    // messages and carries their count: after messages 0, 1 and 2 its index is 3.
    if (!ch->closed && !shut_) enqueue_locked(Entry{Kind::end, ch->id, ch->next_index, {}, {}, nullptr}, schedule_now);
    close_locked(*ch, ready);
  }
  run_all(ready);
  if (schedule_now) schedule_(weak_from_this());
}

std::size_t Outbox::backlog(const ChannelState& ch) const {
  std::lock_guard l(m_);
  return ch.backlog;
}

bool Outbox::closed(const ChannelState& ch) const {
  std::lock_guard l(m_);
  return ch.closed || shut_;
}

void Outbox::when_below(const std::shared_ptr<ChannelState>& ch, std::size_t limit, std::function<void()> ready) {
  {
    std::lock_guard l(m_);
    // Test and store share one lock, so a release cannot slip in between. A backlog equal to the
    // limit passes: with limit 4, 4 calls back now and 5 waits.
    if (!ch->closed && !shut_ && ch->backlog > limit) {
      ch->waiters.emplace_back(limit, std::move(ready));
      return;
    }
  }
  ready();
}

void Outbox::close_locked(ChannelState& ch, std::vector<std::function<void()>>& ready) {
  ch.closed = true;
  release_locked(ch, ready);
}

void Outbox::release_locked(ChannelState& ch, std::vector<std::function<void()>>& ready) {
  for (auto it = ch.waiters.begin(); it != ch.waiters.end();) {
    if (ch.closed || ch.backlog <= it->first) {
      ready.push_back(std::move(it->second));
      it = ch.waiters.erase(it);
    } else {
      ++it;
    }
  }
}

void Outbox::emit(std::string_view event, std::string payload_json) {
  bool schedule_now = false;
  {
    std::lock_guard l(m_);
    if (shut_) return;
    enqueue_locked(Entry{Kind::event, 0, 0, json_text(std::string(event)), std::move(payload_json), nullptr},
                   schedule_now);
  }
  if (schedule_now) schedule_(weak_from_this());
}

// The text is built before locking, so a large answer does not hold up other senders. Call ids
// restart at 1 in each new page, so without the generation test a late answer could settle another
// page's call.
void Outbox::answer(std::uint64_t generation, std::uint64_t call, const Answer& answer) {
  Entry e = answer.ok() ? Entry{Kind::ok, call, 0, {}, json_text(answer.value()), nullptr}
                        : Entry{Kind::error, call, 0, {}, json_text(answer.message()), nullptr};
  bool schedule_now = false;
  {
    std::lock_guard l(m_);
    if (shut_ || generation != generation_) return;
    enqueue_locked(std::move(e), schedule_now);
  }
  if (schedule_now) schedule_(weak_from_this());
}

void Outbox::drop_queue_locked() {
  for (auto& e : queue_)
    if (e.kind == Kind::ok || e.kind == Kind::error) secure_wipe(e.body.data(), e.body.size());
  queue_.clear();
}

void Outbox::reset() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(m_);
    ++generation_;
    // Queued messages will not reach delivered(), so they are taken off the backlog here. A batch
    // in flight stays counted, and in_flight_ stays set, until its done callback runs.
    for (auto& e : queue_)
      if (e.channel && e.channel->backlog) --e.channel->backlog;
    drop_queue_locked();
    queued_bytes_ = 0;
    close_all_locked(ready);
  }
  run_all(ready);
}

void Outbox::shutdown() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(m_);
    // Nothing sets this back: from here on pushes, events and answers are dropped and flush()
    // returns at once.
    shut_ = true;
    drop_queue_locked();
    queued_bytes_ = 0;
    close_all_locked(ready);
  }
  run_all(ready);
}

void Outbox::flush() {
  std::string script;
  bool holds_answers = false;
  std::vector<std::shared_ptr<ChannelState>> sent;
  {
    std::lock_guard l(m_);
    // Cleared before the early return, or a flush that finds a batch in flight would block later
    // scheduling.
    scheduled_ = false;
    if (in_flight_ || shut_ || queue_.empty()) return;
    std::size_t want = std::min(queued_bytes_, batch_bytes_) + 64;
    script.reserve(want);
    script += "__hzrx([";
    bool first = true;
    // The limit is tested before an entry is added, so the first one goes however large it is, and
    // a batch may overshoot: at 7 MiB of 8, a 5 MiB entry is still taken.
    while (!queue_.empty() && (first || script.size() < batch_bytes_)) {
      Entry& e = queue_.front();
      // The 64 bytes cover what surrounds the texts, at most 47: two 20-digit numbers, the kind,
      // brackets and commas. Without this room += could reallocate and leave an unwiped copy.
      make_room(script, e.body.size() + e.name.size() + 64);
      if (!first) script += ',';
      first = false;
      script += '[';
      // The page's receive() switches on these values, 0 to 4, so the order of Kind is part of the
      // protocol. Message 2 of channel 5 becomes [0,5,2,body].
      append_number(script, std::uint64_t(e.kind));
      switch (e.kind) {
        case Kind::message:
          script += ',';
          append_number(script, e.a);
          script += ',';
          append_number(script, e.b);
          script += ',';
          script += e.body;
          break;
        case Kind::end:
          script += ',';
          append_number(script, e.a);
          script += ',';
          append_number(script, e.b);
          break;
        case Kind::event:
          script += ',';
          script += e.name;
          script += ',';
          script += e.body;
          break;
        case Kind::ok:
        case Kind::error:
          script += ',';
          append_number(script, e.a);
          script += ',';
          script += e.body;
          break;
      }
      script += ']';
      queued_bytes_ -= std::min(queued_bytes_, e.body.size() + e.name.size() + 32);
      if (e.channel) sent.push_back(std::move(e.channel));
      if (e.kind == Kind::ok || e.kind == Kind::error) {
        holds_answers = true;
        secure_wipe(e.body.data(), e.body.size());
      }
      queue_.pop_front();
    }
    make_room(script, 2);
    script += "])";
    in_flight_ = true;
  }
  std::weak_ptr<Outbox> weak = weak_from_this();
  // Called without the lock, as done may run before deliver_ returns and delivered() locks m_.
  // in_flight_ must already be set by then, since delivered() clears it.
  deliver_(script, [weak, sent = std::move(sent)]() mutable {
    if (auto self = weak.lock()) self->delivered(std::move(sent));
  });
  // The page has its own copy now; terminal output and events are not worth the pass.
  if (holds_answers) secure_wipe(script.data(), script.size());
}

void Outbox::delivered(std::vector<std::shared_ptr<ChannelState>> sent) {
  std::vector<std::function<void()>> ready;
  bool schedule_now = false;
  {
    std::lock_guard l(m_);
    in_flight_ = false;
    // Counts go down before waiters are tested: three messages in a batch take a backlog of 5 to
    // 2, which then releases a waiter with limit 2. Acknowledged channels go down in acknowledge()
    // instead.
    for (auto& ch : sent)
      if (ch->backlog && !ch->acknowledged) --ch->backlog;
    ChannelState* last = nullptr;
    for (auto& ch : sent) {
      if (ch.get() != last) release_locked(*ch, ready);
      last = ch.get();
    }
    // Entries queued during the flight asked for no flush, so the request is made here.
    if (!queue_.empty() && !scheduled_ && !shut_) {
      scheduled_ = true;
      schedule_now = true;
    }
  }
  run_all(ready);
  if (schedule_now) schedule_(weak_from_this());
}

}  // namespace hz::shell
