#pragma once
// The six shared states, created empty at start-up by the composition root and lent to every command
// that names them. Each is reached only through its own lock. The types are only named here: a row's
// body includes the header of the state it uses.
#include <memory>
#include <string_view>

namespace hz {

class AppState;
class SshSessions;
class SftpSessions;
class RdpSessions;
class SyncState;
class OmbixState;

enum class StateId { app, ssh, sftp, rdp, sync, ombix };

struct States {
  std::shared_ptr<AppState> app;
  std::shared_ptr<SshSessions> ssh;
  std::shared_ptr<SftpSessions> sftp;
  std::shared_ptr<RdpSessions> rdp;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<OmbixState> ombix;

  bool has(StateId id) const;
};

std::string_view state_name(StateId id);

}  // namespace hz
