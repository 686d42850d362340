#pragma once
// The table of open RDP sessions: session id -> the sending end of that session task's command
// queue. The table holds only senders; each task owns its connection and the receiving end, whose
// eventfd wakes the task's poll loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/command_queue.hpp"
#include "common/result.hpp"
#include "common/session_table.hpp"
#include "rdp/rdp_input.hpp"

namespace hz {

struct RdpInput {
  std::vector<RdpInputEvent> events;  // never empty
};
// As received: clamping is the session task's.
struct RdpResize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> scale;
};
struct RdpFrameAck {
  std::uint32_t seq = 0;
};
struct RdpClose {};

using RdpSessionCommand = std::variant<RdpInput, RdpResize, RdpFrameAck, RdpClose>;

using RdpCommandSender = CommandSender<RdpSessionCommand>;

// Receiving end, owned by the session task, with an eventfd that wakes the task's poll loop.
class RdpCommandReceiver {
 public:
  RdpCommandReceiver() = default;
  RdpCommandReceiver(CommandReceiver<RdpSessionCommand> inner, std::shared_ptr<const int> event_fd);

  // Readable (POLLIN) while a command waits or once every sender is gone; -1 for an empty receiver.
  int wake_fd() const { return fd_ ? *fd_ : -1; }
  // The next command, or none. When none is left the eventfd is reset, so poll waits again.
  std::optional<RdpSessionCommand> try_pop();
  // True once every sender is gone and nothing is queued.
  bool senders_gone() const { return inner_.senders_gone(); }

 private:
  CommandReceiver<RdpSessionCommand> inner_;
  // Shared with the senders' wake-up: a sender may still signal after the receiver has gone.
  std::shared_ptr<const int> fd_;
};

struct RdpCommandQueue {
  RdpCommandSender sender;
  RdpCommandReceiver receiver;
};
// Fails only when the system refuses an eventfd.
Result<RdpCommandQueue> make_rdp_command_queue();

class RdpSessions : public SessionTable<RdpCommandSender> {};

void register_rdp_session(RdpSessions& sessions, const std::string& session_id, RdpCommandSender sender);
Status send_to_rdp_session(RdpSessions& sessions, const std::string& session_id, RdpSessionCommand command);
// Empties the table and sends each removed session one Close; waits for nothing. Called by lock_vault.
void close_all_rdp_sessions(RdpSessions& sessions);

// The four synchronous commands. An empty event list answers null without a look-up; a failure of
// frame_ack and close is dropped, as the front end has nothing to do about it.
Status rdp_input(RdpSessions& sessions, const std::string& session_id, std::vector<RdpInputEvent> events);
Status rdp_resize(RdpSessions& sessions, const std::string& session_id, std::uint32_t width, std::uint32_t height,
                  std::optional<std::uint32_t> scale);
void rdp_frame_ack(RdpSessions& sessions, const std::string& session_id, std::uint32_t seq);
void rdp_close(RdpSessions& sessions, const std::string& session_id);

}  // namespace hz
