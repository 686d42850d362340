/*
 * Creates one default-built object for each shared state. Copies of the returned States refer to
 * the same objects, whereas a second call would make a separate set.
 */
#include "agent/ombix_state.hpp"
#include "app/composition.hpp"
#include "rdp/rdp_sessions.hpp"
#include "sftp/sftp_sessions.hpp"
#include "ssh/ssh_sessions.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"

namespace hz {

States make_states() {
  States s;
  s.app = std::make_shared<AppState>();
  s.ssh = std::make_shared<SshSessions>();
  s.sftp = std::make_shared<SftpSessions>();
  s.rdp = std::make_shared<RdpSessions>();
  s.sync = std::make_shared<SyncState>();
  s.ombix = std::make_shared<OmbixState>();
  return s;
}

}  // namespace hz
