#include "rdp/rdp_sessions.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hz {

namespace {

void wake(int fd) {
  const std::uint64_t one = 1;
  // Only EAGAIN (counter at its maximum) can fail here, and then the fd is readable anyway.
  (void)!::write(fd, &one, sizeof one);
}

void reset(int fd) {
  std::uint64_t n = 0;
  (void)!::read(fd, &n, sizeof n);
}

}  // namespace

RdpCommandReceiver::RdpCommandReceiver(CommandReceiver<RdpSessionCommand> inner, std::shared_ptr<const int> event_fd)
    : inner_(std::move(inner)), fd_(std::move(event_fd)) {}

// GCC 12 reports the moved-from vector inside the variant as maybe uninitialized (a known false
// positive of variant<vector> moves at -O2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<RdpSessionCommand> RdpCommandReceiver::try_pop() {
  if (!fd_) return std::nullopt;
  if (auto c = inner_.try_pop()) return c;
  // Reset first, then look again: a command sent after the second look wakes the fd after the reset.
  reset(*fd_);
  if (auto c = inner_.try_pop()) return c;
  // The last sender may have gone (and woken the fd) before the reset: the task must still see it.
  if (inner_.senders_gone()) wake(*fd_);
  return std::nullopt;
}
#pragma GCC diagnostic pop

Result<RdpCommandQueue> make_rdp_command_queue() {
  const int raw = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (raw < 0) return make_error(std::string("file de commandes RDP impossible : ") + std::strerror(errno));
  std::shared_ptr<const int> fd(new int(raw), [](const int* p) {
    ::close(*p);
    delete p;
  });
  auto q = make_command_queue<RdpSessionCommand>();
  q.receiver.on_ready([fd] { wake(*fd); });
  return RdpCommandQueue{std::move(q.sender), RdpCommandReceiver(std::move(q.receiver), std::move(fd))};
}

void register_rdp_session(RdpSessions& sessions, const std::string& session_id, RdpCommandSender sender) {
  sessions.insert(session_id, std::move(sender));
}

Status send_to_rdp_session(RdpSessions& sessions, const std::string& session_id, RdpSessionCommand command) {
  auto sender = sessions.find(session_id);
  if (!sender) return make_error("session RDP inconnue");
  if (!sender->send(std::move(command))) return make_error("session RDP déjà terminée");
  return {};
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
