// The synchronisation commands through the program's own command table.
#include <gtest/gtest.h>

#include "support/dispatch_rig.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_state.hpp"
#include "sync_server.hpp"

namespace hz {
namespace {

// Drives sync_status, sync_now and sync_test by name through a Dispatcher built on
// command_table(), so a missing registration fails here too. The HTTP hooks are reset first, so
// settings left by an earlier test cannot change the calls.
TEST(SyncRows, AnswerThroughTheCommandTable) {
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  test::DispatchRig rig;
  Dispatcher d(rig.states, rig.runtime, rig.app, command_table());
  auto status = rig.call(d, "sync_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Json{{"enabled", false}, {"connected", false}}));

  auto now = rig.call(d, "sync_now");
  ASSERT_FALSE(now);
  EXPECT_EQ(now.message(), "Synchronisation non configurée");

  // Credentials reach sync_test as arguments, with nothing configured beforehand. Its success
  // value is JSON null, so ok itself must be checked before the value is read.
  test::SyncTestServer server;
  server.add_account("alice", "pw");
  auto ok = rig.call(d, "sync_test", Json{{"url", server.url()}, {"username", "alice"}, {"password", "pw"}});
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(*ok, Json(nullptr));
  auto refused = rig.call(d, "sync_test", Json{{"url", server.url()}, {"username", "alice"}, {"password", "non"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Identifiants refusés");
  // The test touches no state.
  EXPECT_EQ(sync_status_snapshot(*rig.states.sync->lock()), (Json{{"enabled", false}, {"connected", false}}));
}

}  // namespace
}  // namespace hz
