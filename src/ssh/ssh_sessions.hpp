#pragma once
// The table of open SSH terminals: session id -> the sending end of that session task's command
// queue. The table holds only handles; each task owns its connection and its receiving end.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace hz {

class SshConnection;

struct SshWrite {
  std::string bytes;
};
struct SshResize {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};
// Host facts and the shell test run as sub-tasks on the terminal's connection. The session task
// calls start with a reference to its connection and does not wait. A command dropped unprocessed
// destroys start (and the reply slot it holds), which the requester sees as an ended session.
struct SshHostInfo {
  std::function<void(std::shared_ptr<SshConnection>)> start;
};
struct SshPosixShell {
  std::function<void(std::shared_ptr<SshConnection>)> start;
};
struct SshClose {};

using SshSessionCommand = std::variant<SshWrite, SshResize, SshHostInfo, SshPosixShell, SshClose>;

namespace detail {
struct SshCommandQueueState;
struct SshCommandSenderEnd;
}

// Sending end of a session's command queue: unbounded, FIFO, never waits.
class SshCommandSender {
 public:
  SshCommandSender() = default;
  explicit SshCommandSender(std::shared_ptr<detail::SshCommandSenderEnd> s) : s_(std::move(s)) {}
  // False when the receiver is gone; the command is then dropped.
  bool send(SshSessionCommand command) const;

 private:
  std::shared_ptr<detail::SshCommandSenderEnd> s_;
};

// Receiving end, owned by the session task. Dropping it drops every queued command.
class SshCommandReceiver {
 public:
  SshCommandReceiver() = default;
  explicit SshCommandReceiver(std::shared_ptr<detail::SshCommandQueueState> s) : s_(std::move(s)) {}
  SshCommandReceiver(SshCommandReceiver&&) noexcept = default;
  SshCommandReceiver& operator=(SshCommandReceiver&& o) noexcept;
  ~SshCommandReceiver();

  std::optional<SshSessionCommand> try_pop();
  // True once every sender is gone and nothing is queued.
  bool senders_gone() const;
  // A Close waits in the queue, or every sender is gone: a long write gives way to it.
  bool close_requested() const;
  // Called (on the sender's thread) after each send and when the last sender goes; the receiver
  // re-checks try_pop, so a spurious call is harmless.
  void on_ready(std::function<void()> notify);

 private:
  std::shared_ptr<detail::SshCommandQueueState> s_;
};

struct SshCommandQueue {
  SshCommandSender sender;
  SshCommandReceiver receiver;
};
SshCommandQueue make_ssh_command_queue();

class SshSessions {
 public:
  // Replaces (and releases) an entry already stored under the id.
  void insert(const std::string& id, SshCommandSender sender);
  void remove(const std::string& id);
  std::optional<SshCommandSender> find(const std::string& id) const;
  // Takes every entry out, leaving the table empty.
  std::vector<SshCommandSender> drain();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, SshCommandSender> map_;
};

// "session SSH inconnue" / "session SSH déjà terminée"; the command is dropped on either.
Status send_to_ssh_session(SshSessions& sessions, const std::string& session_id, SshSessionCommand command);

// Empties the table and sends each removed session Close; waits for nothing. Called by lock_vault.
void close_all_ssh_sessions(SshSessions& sessions);

}  // namespace hz
