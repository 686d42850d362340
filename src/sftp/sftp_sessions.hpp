#pragma once
// The table of open SFTP sessions: session id -> the shared session object. The table holds one
// reference; each command that finds a session holds another until it ends, so removing an entry
// cuts nothing that runs.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "common/session_table.hpp"

namespace hz {

// One SFTP session over its own SSH connection; defined by the SFTP module.
class SftpSession;

class SftpSessions : public SessionTable<std::shared_ptr<SftpSession>> {};

inline constexpr const char* kUnknownSftpSessionText = "session SFTP inconnue";

// A new reference to the session, or "session SFTP inconnue".
Result<std::shared_ptr<SftpSession>> find_sftp_session(SftpSessions& sessions, const std::string& id);
// Replaces (and releases) an entry already stored under the id.
void insert_sftp_session(SftpSessions& sessions, const std::string& id, std::shared_ptr<SftpSession> session);
// Never fails; an unknown id is no error.
void sftp_close(SftpSessions& sessions, const std::string& id);

// Drops every entry, releasing the table's handles; waits for nothing.
void close_all_sftp_sessions(SftpSessions& sessions);

}  // namespace hz
