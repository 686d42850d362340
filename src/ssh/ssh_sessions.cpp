#include "ssh/ssh_sessions.hpp"

#include <deque>

namespace hz {

namespace detail {

struct SshCommandQueueState {
  std::mutex m;
  std::deque<SshSessionCommand> queue;
  bool receiver_alive = true;
  bool senders_alive = true;
  std::function<void()> notify;

  void ping(std::unique_lock<std::mutex>& l) {
    auto n = notify;
    l.unlock();
    if (n) n();
  }
};

// Shared by every copy of a sender; when the last copy goes, the receiver learns it.
struct SshCommandSenderEnd {
  std::shared_ptr<SshCommandQueueState> s;
  explicit SshCommandSenderEnd(std::shared_ptr<SshCommandQueueState> st) : s(std::move(st)) {}
  ~SshCommandSenderEnd() {
    std::unique_lock l(s->m);
    s->senders_alive = false;
    s->ping(l);
  }
};

}  // namespace detail

bool SshCommandSender::send(SshSessionCommand command) const {
  if (!s_) return false;
  auto& st = *s_->s;
  std::unique_lock l(st.m);
  if (!st.receiver_alive) {
    l.unlock();
    return false;  // command (and any reply slot) dropped here
  }
  st.queue.push_back(std::move(command));
  st.ping(l);
  return true;
}

SshCommandReceiver& SshCommandReceiver::operator=(SshCommandReceiver&& o) noexcept {
  SshCommandReceiver old(std::move(o));
  std::swap(s_, old.s_);
  return *this;
}

SshCommandReceiver::~SshCommandReceiver() {
  if (!s_) return;
  std::deque<SshSessionCommand> dropped;
  {
    std::lock_guard l(s_->m);
    s_->receiver_alive = false;
    s_->notify = nullptr;
    dropped.swap(s_->queue);
  }
  // dropped commands release their reply slots outside the lock
}

std::optional<SshSessionCommand> SshCommandReceiver::try_pop() {
  if (!s_) return std::nullopt;
  std::lock_guard l(s_->m);
  if (s_->queue.empty()) return std::nullopt;
  auto c = std::move(s_->queue.front());
  s_->queue.pop_front();
  return c;
}

bool SshCommandReceiver::senders_gone() const {
  if (!s_) return true;
  std::lock_guard l(s_->m);
  return !s_->senders_alive && s_->queue.empty();
}

bool SshCommandReceiver::close_requested() const {
  if (!s_) return true;
  std::lock_guard l(s_->m);
  if (!s_->senders_alive) return true;
  for (const auto& c : s_->queue)
    if (std::holds_alternative<SshClose>(c)) return true;
  return false;
}

void SshCommandReceiver::on_ready(std::function<void()> notify) {
  if (!s_) return;
  std::lock_guard l(s_->m);
  s_->notify = std::move(notify);
}

SshCommandQueue make_ssh_command_queue() {
  auto st = std::make_shared<detail::SshCommandQueueState>();
  return {SshCommandSender(std::make_shared<detail::SshCommandSenderEnd>(st)), SshCommandReceiver(st)};
}

void SshSessions::insert(const std::string& id, SshCommandSender sender) {
  SshCommandSender old;
  std::lock_guard l(m_);
  auto [it, fresh] = map_.try_emplace(id, sender);
  if (!fresh) {
    old = std::move(it->second);
    it->second = std::move(sender);
  }
}

void SshSessions::remove(const std::string& id) {
  SshCommandSender old;
  std::lock_guard l(m_);
  auto it = map_.find(id);
  if (it == map_.end()) return;
  old = std::move(it->second);
  map_.erase(it);
}

std::optional<SshCommandSender> SshSessions::find(const std::string& id) const {
  std::lock_guard l(m_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::vector<SshCommandSender> SshSessions::drain() {
  std::vector<SshCommandSender> out;
  std::lock_guard l(m_);
  out.reserve(map_.size());
  for (auto& [id, sender] : map_) out.push_back(std::move(sender));
  map_.clear();
  return out;
}

std::size_t SshSessions::size() const {
  std::lock_guard l(m_);
  return map_.size();
}

Status send_to_ssh_session(SshSessions& sessions, const std::string& session_id, SshSessionCommand command) {
  auto sender = sessions.find(session_id);
  if (!sender) return make_error("session SSH inconnue");
  if (!sender->send(std::move(command))) return make_error("session SSH déjà terminée");
  return {};
}

void close_all_ssh_sessions(SshSessions& sessions) {
  auto senders = sessions.drain();
  for (auto& s : senders) (void)s.send(SshClose{});
}

}  // namespace hz
