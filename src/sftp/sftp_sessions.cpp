#include "sftp/sftp_sessions.hpp"

namespace hz {

void close_all_sftp_sessions(SftpSessions& sessions) {
  SftpSessionMap dropped;
  {
    auto lock = sessions.table().lock_ignoring_poison();
    dropped.swap(*lock);
  }
  // The session objects may end their connections here, outside the lock.
}

}  // namespace hz
