#pragma once
// The table of open SSH terminals: session id -> the sending end of that session task's command
// queue. The table holds only senders; each task owns its connection and its receiving end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/command_queue.hpp"
#include "common/result.hpp"
#include "common/session_table.hpp"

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

using SshCommandSender = CommandSender<SshSessionCommand>;
using SshCommandReceiver = CommandReceiver<SshSessionCommand>;
using SshCommandQueue = CommandQueue<SshSessionCommand>;
inline SshCommandQueue make_ssh_command_queue() { return make_command_queue<SshSessionCommand>(); }

// A Close waits in the queue, or every sender is gone: a long write gives way to it.
bool ssh_close_requested(const SshCommandReceiver& receiver);

class SshSessions : public SessionTable<SshCommandSender> {};

// "session SSH inconnue" / "session SSH déjà terminée"; the command is dropped on either.
Status send_to_ssh_session(SshSessions& sessions, const std::string& session_id, SshSessionCommand command);

// Empties the table and sends each removed session Close; waits for nothing. Called by lock_vault.
void close_all_ssh_sessions(SshSessions& sessions);

}  // namespace hz
