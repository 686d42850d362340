#include "rdp/rdp_sessions.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace hz {

namespace detail {

struct RdpCommandQueueState {
  std::mutex m;
  std::deque<RdpSessionCommand> queue;
  bool receiver_alive = true;
  bool senders_alive = true;
  // Owned here, not by the receiver: a sender may still signal after the receiver has gone.
  int fd = -1;

  explicit RdpCommandQueueState(int event_fd) : fd(event_fd) {}
  ~RdpCommandQueueState() { ::close(fd); }
  RdpCommandQueueState(const RdpCommandQueueState&) = delete;
  RdpCommandQueueState& operator=(const RdpCommandQueueState&) = delete;

  void wake() const {
    const std::uint64_t one = 1;
    // Only EAGAIN (counter at its maximum) can fail here, and then the fd is readable anyway.
    (void)!::write(fd, &one, sizeof one);
  }
  void reset() const {
    std::uint64_t n = 0;
    (void)!::read(fd, &n, sizeof n);
  }
};

struct RdpCommandSenderEnd {
  std::shared_ptr<RdpCommandQueueState> s;
  explicit RdpCommandSenderEnd(std::shared_ptr<RdpCommandQueueState> st) : s(std::move(st)) {}
  ~RdpCommandSenderEnd() {
    std::lock_guard l(s->m);
    s->senders_alive = false;
    s->wake();
  }
  RdpCommandSenderEnd(const RdpCommandSenderEnd&) = delete;
  RdpCommandSenderEnd& operator=(const RdpCommandSenderEnd&) = delete;
};

}  // namespace detail

bool RdpCommandSender::send(RdpSessionCommand command) const {
  if (!s_) return false;
  auto& st = *s_->s;
  std::unique_lock l(st.m);
  if (!st.receiver_alive) return false;
  st.queue.push_back(std::move(command));
  st.wake();
  return true;
}

RdpCommandReceiver& RdpCommandReceiver::operator=(RdpCommandReceiver&& o) noexcept {
  RdpCommandReceiver old(std::move(o));
  std::swap(s_, old.s_);
  return *this;
}

RdpCommandReceiver::~RdpCommandReceiver() {
  if (!s_) return;
  std::deque<RdpSessionCommand> dropped;
  std::lock_guard l(s_->m);
  s_->receiver_alive = false;
  dropped.swap(s_->queue);
}

int RdpCommandReceiver::wake_fd() const { return s_ ? s_->fd : -1; }

// GCC 12 reports the moved-from vector inside the variant as maybe uninitialized (a known false
// positive of variant<vector> moves at -O2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<RdpSessionCommand> RdpCommandReceiver::try_pop() {
  if (!s_) return std::nullopt;
  std::lock_guard l(s_->m);
  if (s_->queue.empty()) {
    // Senders wake under this lock, so nothing can slip in between the check and the reset.
    if (s_->senders_alive) s_->reset();
    return std::nullopt;
  }
  std::optional<RdpSessionCommand> c(std::in_place, std::move(s_->queue.front()));
  s_->queue.pop_front();
  return c;
}
#pragma GCC diagnostic pop

bool RdpCommandReceiver::senders_gone() const {
  if (!s_) return true;
  std::lock_guard l(s_->m);
  return !s_->senders_alive && s_->queue.empty();
}

Result<RdpCommandQueue> make_rdp_command_queue() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return make_error(std::string("file de commandes RDP impossible : ") + std::strerror(errno));
  auto st = std::make_shared<detail::RdpCommandQueueState>(fd);
  return RdpCommandQueue{RdpCommandSender(std::make_shared<detail::RdpCommandSenderEnd>(st)), RdpCommandReceiver(st)};
}

void RdpSessions::insert(const std::string& id, RdpCommandSender sender) {
  RdpCommandSender old;  // released after the lock
  std::lock_guard l(m_);
  auto [it, fresh] = map_.try_emplace(id, sender);
  if (!fresh) {
    old = std::move(it->second);
    it->second = std::move(sender);
  }
}

void RdpSessions::remove(const std::string& id) {
  RdpCommandSender old;
  std::lock_guard l(m_);
  auto it = map_.find(id);
  if (it == map_.end()) return;
  old = std::move(it->second);
  map_.erase(it);
}

Status RdpSessions::send(const std::string& id, RdpSessionCommand command) {
  std::lock_guard l(m_);
  auto it = map_.find(id);
  if (it == map_.end()) return make_error("session RDP inconnue");
  if (!it->second.send(std::move(command))) return make_error("session RDP déjà terminée");
  return {};
}

std::vector<RdpCommandSender> RdpSessions::drain() {
  std::vector<RdpCommandSender> out;
  std::lock_guard l(m_);
  out.reserve(map_.size());
  for (auto& [id, sender] : map_) out.push_back(std::move(sender));
  map_.clear();
  return out;
}

std::size_t RdpSessions::size() const {
  std::lock_guard l(m_);
  return map_.size();
}

void register_rdp_session(RdpSessions& sessions, const std::string& session_id, RdpCommandSender sender) {
  sessions.insert(session_id, std::move(sender));
}

Status send_to_rdp_session(RdpSessions& sessions, const std::string& session_id, RdpSessionCommand command) {
  return sessions.send(session_id, std::move(command));
}

void close_all_rdp_sessions(RdpSessions& sessions) {
  for (auto& s : sessions.drain()) (void)s.send(RdpClose{});
}

Status rdp_input(RdpSessions& sessions, const std::string& session_id, std::vector<RdpInputEvent> events) {
  if (events.empty()) return {};
  return send_to_rdp_session(sessions, session_id, RdpInput{std::move(events)});
}

Status rdp_resize(RdpSessions& sessions, const std::string& session_id, std::uint32_t width, std::uint32_t height,
                  std::optional<std::uint32_t> scale) {
  return send_to_rdp_session(sessions, session_id, RdpResize{width, height, scale});
}

void rdp_frame_ack(RdpSessions& sessions, const std::string& session_id, std::uint32_t seq) {
  (void)send_to_rdp_session(sessions, session_id, RdpFrameAck{seq});
}

void rdp_close(RdpSessions& sessions, const std::string& session_id) {
  (void)send_to_rdp_session(sessions, session_id, RdpClose{});
}

}  // namespace hz
