#pragma once
// The table of open SFTP sessions: session id -> the shared session object.
#include <memory>
#include <string>
#include <unordered_map>

#include "common/guarded.hpp"

namespace hz {

// One SFTP session over its own SSH connection; defined by the SFTP module.
class SftpSession;

using SftpSessionMap = std::unordered_map<std::string, std::shared_ptr<SftpSession>>;

class SftpSessions {
 public:
  Guarded<SftpSessionMap>& table() { return table_; }

 private:
  Guarded<SftpSessionMap> table_;
};

// Drops every entry (also from a poisoned table), releasing the table's handles; waits for nothing.
void close_all_sftp_sessions(SftpSessions& sessions);

}  // namespace hz
