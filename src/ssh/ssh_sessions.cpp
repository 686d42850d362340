/*
 * Reaches session tasks from outside through their command queues, either one session by id or all
 * of them at once.
 */
#include "ssh/ssh_sessions.hpp"

namespace hz {

bool ssh_close_requested(const SshCommandReceiver& receiver) {
  return receiver.senders_gone_or_queued(
      [](const SshSessionCommand& c) { return std::holds_alternative<SshClose>(c); });
}

Status send_to_ssh_session(SshSessions& sessions, const std::string& session_id, SshSessionCommand command) {
  auto sender = sessions.find(session_id);
  if (!sender) return make_error("session SSH inconnue");
  // A sender found just before the task removes its id can outlive the receiver.
  if (!sender->send(std::move(command))) return make_error("session SSH déjà terminée");
  return {};
}

void close_all_ssh_sessions(SshSessions& sessions) {
  for (auto& s : sessions.drain()) (void)s.send(SshClose{});
}

}  // namespace hz
