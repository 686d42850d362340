#include "sftp/sftp_sessions.hpp"

namespace hz {

Result<std::shared_ptr<SftpSession>> find_sftp_session(SftpSessions& sessions, const std::string& id) {
  auto found = sessions.find(id);
  if (!found) return make_error(kUnknownSftpSessionText);
  return std::move(*found);
}

void insert_sftp_session(SftpSessions& sessions, const std::string& id, std::shared_ptr<SftpSession> session) {
  sessions.insert(id, std::move(session));
}

void sftp_close(SftpSessions& sessions, const std::string& id) { sessions.remove(id); }

void close_all_sftp_sessions(SftpSessions& sessions) {
  // The session objects may end their connections here, outside the table's lock.
  (void)sessions.drain();
}

}  // namespace hz
