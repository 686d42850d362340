// The composition root's states: all six made, each empty.
#include <gtest/gtest.h>

#include "agent/ombix_state.hpp"
#include "app/composition.hpp"
#include "rdp/rdp_sessions.hpp"
#include "sftp/sftp_sessions.hpp"
#include "ssh/ssh_sessions.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

// Calls make_states() and checks that the six states exist and start empty: no open vault, no SFTP
// or RDP session, sync neither enabled nor connected, no accepted inventory digest. The SSH state
// is checked for presence alone.
TEST(States, StartEmptyAndAllSixExist) {
  States s = make_states();
  for (StateId id : {StateId::app, StateId::ssh, StateId::sftp, StateId::rdp, StateId::sync, StateId::ombix})
    EXPECT_TRUE(s.has(id)) << state_name(id);
  EXPECT_FALSE((*s.app->lock())->has_value());
  EXPECT_EQ(s.sftp->size(), 0u);
  EXPECT_EQ(s.rdp->size(), 0u);
  EXPECT_EQ(sync_status_snapshot(*s.sync->lock()), (Json{{"enabled", false}, {"connected", false}}));
  EXPECT_FALSE(s.ombix->last_accepted().lock().value()->has_value());
}

}  // namespace
}  // namespace hz
