#pragma once
// The six shared states, created empty at start-up in this order and lent to every command that
// names them. Each is reached only through its own lock.
#include <memory>

#include "agent/ombix_state.hpp"
#include "rdp/rdp_sessions.hpp"
#include "sftp/sftp_sessions.hpp"
#include "ssh/ssh_sessions.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"

namespace hz {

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

// All six, empty, made in the order above.
States make_states();

}  // namespace hz
