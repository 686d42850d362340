// The start and stop of a sync period.
#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

TEST(SyncPeriod, StopEmptiesAndRestartFollowsTheOpenVault) {
  SyncState sync;
  AppState app;
  test::FakeEvents events;
  int cancelled = 0;
  {
    auto s = sync.lock();
    s->last_sync = "2026-01-31T08:15:02.125+00:00";
    s->last_error = "Synchronisation : HTTP 500";
    s->token = SecretString("tok");
    s->remote_keys["salt"] = SecretBytes(32);
    s->last_remote_version = 9;
    s->connected = true;
    s->task = [&] { ++cancelled; };
  }
  // Restart with no open vault: new generation, no settings, lastSync kept, lastError cleared.
  restart_sync(sync, app, events);
  EXPECT_EQ(cancelled, 1);
  {
    auto s = sync.lock();
    EXPECT_EQ(s->generation, 1u);
    EXPECT_FALSE(s->config.has_value());
    EXPECT_TRUE(s->last_sync.has_value());
    EXPECT_FALSE(s->last_error || s->token || s->connected || s->last_digest);
    EXPECT_TRUE(s->remote_keys.empty());
    EXPECT_EQ(s->last_remote_version, 0u);
  }
  ASSERT_EQ(events.emitted.size(), 1u);
  EXPECT_EQ(events.emitted[0].first, "sync://event");
  EXPECT_EQ(events.emitted[0].second,
            (Json{{"kind", "status"}, {"enabled", false}, {"connected", false}, {"lastSync", "2026-01-31T08:15:02.125+00:00"}}));

  // With an open vault whose sync is on: its settings and the digest of its content.
  {
    UnlockedVault v;
    v.payload.settings.sync = SyncConfig{true, "https://sync.example", "u", "vid", SecretString("p")};
    **app.lock() = std::move(v);
  }
  restart_sync(sync, app, events);
  {
    auto s = sync.lock();
    EXPECT_EQ(s->generation, 2u);
    ASSERT_TRUE(s->config.has_value());
    EXPECT_EQ(s->config->url, "https://sync.example");
    EXPECT_TRUE(s->last_digest.has_value());
  }
  EXPECT_EQ(events.emitted.back().second["enabled"], true);

  // Another account on the same server: the time of the last sync was someone else's.
  sync.lock()->last_sync = "2026-01-31T08:15:02.125+00:00";
  (**app.lock())->payload.settings.sync->username = "v";
  restart_sync(sync, app, events);
  EXPECT_FALSE(sync.lock()->last_sync.has_value());

  stop_sync(sync);
  EXPECT_EQ(sync_status_snapshot(*sync.lock()), (Json{{"enabled", false}, {"connected", false}}));
  EXPECT_EQ(sync.lock()->generation, 4u);
  EXPECT_EQ(events.emitted.size(), 3u);  // stopping emits nothing
}

}  // namespace
}  // namespace hz
