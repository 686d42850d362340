#include "rdp/rdp_sessions.hpp"

namespace hz {

void close_all_rdp_sessions(RdpSessions& sessions) {
  auto lock = sessions.table().lock_ignoring_poison();
  for (auto& [id, queue] : *lock) {
    if (queue) (void)queue->send_close();
  }
  lock->clear();
}

}  // namespace hz
