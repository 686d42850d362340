#include "sftp/sftp_sessions.hpp"

namespace hz {

Result<std::shared_ptr<SftpSession>> find_sftp_session(SftpSessions& sessions, const std::string& id) {
  auto lock = sessions.table().lock_ignoring_poison();
  auto it = lock->find(id);
  if (it == lock->end()) return make_error(kUnknownSftpSessionText);
  return it->second;
}

void insert_sftp_session(SftpSessions& sessions, const std::string& id, std::shared_ptr<SftpSession> session) {
  std::shared_ptr<SftpSession> replaced;
  auto lock = sessions.table().lock_ignoring_poison();
  auto& slot = (*lock)[id];
  replaced.swap(slot);
  slot = std::move(session);
}

void sftp_close(SftpSessions& sessions, const std::string& id) {
  std::shared_ptr<SftpSession> removed;
  {
    auto lock = sessions.table().lock_ignoring_poison();
    auto it = lock->find(id);
    if (it == lock->end()) return;
    removed = std::move(it->second);
    lock->erase(it);
  }
  // The reference goes here, outside the lock.
}

void close_all_sftp_sessions(SftpSessions& sessions) {
  SftpSessionMap dropped;
  {
    auto lock = sessions.table().lock_ignoring_poison();
    dropped.swap(*lock);
  }
  // The session objects may end their connections here, outside the lock.
}

}  // namespace hz
