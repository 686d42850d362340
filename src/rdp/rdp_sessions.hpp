#pragma once
// The table of open RDP sessions: session id -> the sending end of that session task's command
// queue. The table holds only senders; each task owns its connection and the receiving end, whose
// eventfd wakes the task's poll loop. The table's lock is held for one map operation and the
// queue sends, which never wait.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.hpp"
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

namespace detail {
struct RdpCommandQueueState;
struct RdpCommandSenderEnd;
}  // namespace detail

// Sending end: unbounded, FIFO, never waits. Copies share one end; the last copy gone ends the queue.
class RdpCommandSender {
 public:
  RdpCommandSender() = default;
  explicit RdpCommandSender(std::shared_ptr<detail::RdpCommandSenderEnd> s) : s_(std::move(s)) {}
  // False when the receiver is gone; the command is then dropped.
  bool send(RdpSessionCommand command) const;

 private:
  std::shared_ptr<detail::RdpCommandSenderEnd> s_;
};

// Receiving end, owned by the session task. Dropping it drops every queued command.
class RdpCommandReceiver {
 public:
  RdpCommandReceiver() = default;
  explicit RdpCommandReceiver(std::shared_ptr<detail::RdpCommandQueueState> s) : s_(std::move(s)) {}
  RdpCommandReceiver(RdpCommandReceiver&&) noexcept = default;
  RdpCommandReceiver& operator=(RdpCommandReceiver&& o) noexcept;
  ~RdpCommandReceiver();

  // Readable (POLLIN) while a command waits or once every sender is gone; -1 for an empty receiver.
  int wake_fd() const;
  // The next command, or none. When none is left the eventfd is reset, so poll waits again.
  std::optional<RdpSessionCommand> try_pop();
  // True once every sender is gone and nothing is queued.
  bool senders_gone() const;

 private:
  std::shared_ptr<detail::RdpCommandQueueState> s_;
};

struct RdpCommandQueue {
  RdpCommandSender sender;
  RdpCommandReceiver receiver;
};
// Fails only when the system refuses an eventfd.
Result<RdpCommandQueue> make_rdp_command_queue();

class RdpSessions {
 public:
  // Replaces (and releases) an entry already stored under the id.
  void insert(const std::string& id, RdpCommandSender sender);
  void remove(const std::string& id);
  // "session RDP inconnue" / "session RDP déjà terminée"; the command is dropped on either.
  Status send(const std::string& id, RdpSessionCommand command);
  // Takes every entry out, leaving the table empty.
  std::vector<RdpCommandSender> drain();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, RdpCommandSender> map_;
};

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
