// The event stream and the push after a local change: the stream's framing, and two devices (same
// master password, two salts) against our own sync server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/encoding.hpp"
#include "sync/sync_cycle.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_stream.hpp"
#include "sync_rig.hpp"
#include "sync_server.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"

namespace hz {
namespace {

using test::ServerRule;
using test::eventually;
using test::SyncRig;
using namespace std::chrono_literals;

// One parser takes the chunks in order, so an event begun in one chunk can end in a later one.
// Each feed must also report that the connection may go on.
std::vector<std::uint64_t> parse_all(const std::vector<std::string>& chunks) {
  SyncEventParser parser;
  std::vector<std::uint64_t> out;
  for (const auto& c : chunks) EXPECT_TRUE(parser.feed(c, out));
  return out;
}

TEST(SyncEventStream, DataLinesGiveVersionsAsFramed) {
  struct Case {
    std::string stream;
    std::vector<std::uint64_t> versions;
  };
  // The rules the rows pin down: a plus sign, spaces around the number and trailing CRs are
  // accepted; a minus sign, letters after the digits and an upper-case field name are not. The
  // largest 64-bit value passes and one more is dropped instead of wrapping. An event gives one
  // version, from its first data line that parses. Only "\n\n" ends an event, so the CRLF-framed
  // row gives nothing, and neither does an unfinished one. A bad line does not spoil the next
  // event.
  const std::vector<Case> cases = {
      {"data:+8\n\n", {8}},
      {"data: 8 \n\n", {8}},
      {"data:8\r\n\n", {8}},
      {"data:8\r\r\n\n", {8}},
      {"data:-8\n\n", {}},
      {"data:8a\n\n", {}},
      {"data:+\n\n", {}},
      {"data:\n\n", {}},
      {"DATA:8\n\n", {}},
      {"data:18446744073709551615\n\n", {18446744073709551615ull}},
      {"data:18446744073709551616\n\n", {}},
      {"event: version\ndata: 9\n\n", {9}},
      {"data: 9\ndata: 10\n\n", {9}},
      {"data: x\ndata: 10\n\n", {10}},
      {": keep-alive\n\n", {}},
      {"data: 9\r\n\r\ndata: 10\r\n\r\n", {}},
      {"data: 9\n\ndata: 10\n\n", {9, 10}},
      {"data: \xff 3\n\ndata: 4\n\n", {4}},
      {"data: 11\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_all({c.stream}), c.versions) << c.stream;
}

TEST(SyncEventStream, EventsSplitAcrossChunksAreJoined) {
  // The cuts fall inside the field name, inside the number 12 and between the two newlines; the
  // "da" after the first event has to be kept for the second.
  EXPECT_EQ(parse_all({"da", "ta: 1", "2\n", "\nda", "ta: 13\n\n"}), (std::vector<std::uint64_t>{12, 13}));
  EXPECT_EQ(parse_all({"data: 5\n", "\n"}), (std::vector<std::uint64_t>{5}));
}

TEST(SyncEventStream, AnEventThatNeverEndsDropsTheConnection) {
  SyncEventParser parser;
  std::vector<std::uint64_t> out;
  // Two halves plus two bytes exceed the limit even when it is odd: for 7, 3 + 3 + 2 = 8. Nothing
  // here ends an event, so the parser must hold it all until it refuses.
  const std::string big(SyncEventParser::kMaxEventBytes / 2, 'x');
  EXPECT_TRUE(parser.feed(big, out));
  EXPECT_FALSE(parser.feed(big + "xx", out));
}

// One device: its own vault file and states, the open vault holding the sync settings.
struct Device : SyncRig {
  std::filesystem::path path;
  // The vault is written to disk and then placed open in the app state. `with_password` false
  // opens it without keeping the master password, which a merge with another base needs.
  Device(const std::filesystem::path& file, const SyncConfig& config, const std::vector<std::string>& ids,
         bool with_password = true)
      : path(file) {
    **app->lock() = test::unlocked(test::write_test_vault(file, ids, test::kMaster, std::nullopt, config), with_password);
  }
  ~Device() {
    // The base class with the runtime and states is destroyed only after this body, so stopping
    // and waiting here lets the stream task end while they still exist.
    stop_sync(*sync);
    // The stream task notices within its next poll; give it the time to leave the runtime.
    std::this_thread::sleep_for(1200ms);
  }
  void restart() { restart_sync(*sync, *app, events, sync_stream_launcher(ctx(), rt.executor())); }
  void local_change() { sync_after_local_change(ctx(), rt.executor()); }
  // A save: the content changes and the file is written, as save_vault does.
  void save_with(const std::string& id) {
    {
      // The lock covers both the change and the write, and the block releases it before the sync
      // code runs in `local_change`.
      auto lock = app->lock();
      auto& open = **lock;
      open->payload.connections.push_back(test::test_connection(id));
      EXPECT_TRUE(write_vault_file(*open));
    }
    local_change();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : (**app->lock())->payload.connections) out.push_back(c.id);
    return out;
  }
  bool connected() { return sync->lock()->connected; }
  nlohmann::json status() { return sync_status_snapshot(*sync->lock()); }
};

struct StreamRig : test::SyncServerRig {
  StreamRig() : SyncServerRig("sync-stream") {}
};

TEST(SyncLive, ASaveIsPushedAndUnchangedContentSendsNothing) {
  StreamRig rig;
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  // The server starts empty, so the initial cycle pushes the local content: that is the first PUT.
  ASSERT_TRUE(eventually([&] { return a.connected() && rig.puts() == 1; }));
  const auto before = rig.server.requests().size();
  // The content is the same as what was just pushed. The total of all requests is compared, so
  // even a needless read would show.
  a.local_change();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.server.requests().size(), before);

  a.save_with("a2");
  ASSERT_TRUE(eventually([&] { return rig.puts() == 2; }));
  // An absent lastError reads as "" here. The PUT is logged before its answer is handled, hence
  // the wait.
  EXPECT_TRUE(eventually([&] { return a.status().value("lastError", "") == "" && a.status().contains("lastSync"); }));
}

TEST(SyncLive, ASaveOnOneDeviceReachesTheOtherAsOneAppliedEvent) {
  StreamRig rig;
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  Device b(rig.dir / "b.hxv", rig.config(), {});
  a.restart();
  ASSERT_TRUE(eventually([&] { return a.connected() && rig.puts() == 1; }));
  b.restart();
  ASSERT_TRUE(eventually([&] { return b.connected() && b.ids().size() == 1; }));
  EXPECT_TRUE(eventually([&] { return a.applied_events() == 0 && b.applied_events() == 1; }));
  // Counted after B has joined, so that only the PUTs caused by the coming save are compared.
  const auto puts_after_join = rig.puts();

  a.save_with("a2");
  // The clock starts once `save_with` has returned, so the 2 s cover the push, the event and B's
  // own cycle.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return b.applied_events() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(b.ids(), (std::vector<std::string>{"a1", "a2"}));
  std::this_thread::sleep_for(500ms);
  // B took equal content: nothing pushed back.
  EXPECT_EQ(rig.puts(), puts_after_join + 1);
  EXPECT_EQ(b.applied_events(), 2u);
  EXPECT_EQ(b.status().value("lastError", ""), "");
}

TEST(SyncLive, StoppingEndsTheStreamAndRestartingLeavesOne) {
  StreamRig rig;
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  ASSERT_TRUE(eventually([&] { return rig.server.open_streams("alice") == 1; }));
  a.restart();
  a.restart();
  // Tasks of the two replaced generations notice only at their next poll; after this pause a
  // single stream must be left.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(eventually([&] { return rig.server.open_streams("alice") == 1; }));

  stop_sync(*a.sync);
  ASSERT_TRUE(eventually([&] { return rig.server.open_streams("alice") == 0; }, 4s));
  const auto before = rig.server.requests().size();
  // Longer than the 3 s between stream attempts, so a retry that survived the stop would show up
  // as a request.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(rig.server.requests().size(), before);
}

TEST(SyncLive, ARefusedStreamIsReportedAndRetriedEveryThreeSeconds) {
  StreamRig rig;
  // This rule has no limit on its uses, so the second attempt is refused as well.
  rig.server.add_rule(ServerRule{"GET", "/api/v1/vault/events", test::HttpTestResponse{404, "{}"}});
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  ASSERT_TRUE(eventually([&] { return rig.server.count("GET", "/api/v1/vault/events") == 1; }));
  EXPECT_TRUE(eventually([&] {
    return a.status().value("lastError", "") == "Flux de synchronisation indisponible (HTTP 404)";
  }));
  EXPECT_FALSE(a.status()["connected"].get<bool>());
  // 2.5 s is short of the 3 s pause, so the count must still be 1; the wait of up to 2 s that
  // follows reaches past it.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(rig.server.count("GET", "/api/v1/vault/events"), 1u);
  EXPECT_TRUE(eventually([&] { return rig.server.count("GET", "/api/v1/vault/events") == 2; }, 2s));
}

TEST(SyncLive, ARevokedTokenOnTheStreamLogsInAgain) {
  StreamRig rig;
  // The final 1 makes the rule answer a single request; the next attempt reaches the real route.
  rig.server.add_rule(ServerRule{"GET", "/api/v1/vault/events", test::HttpTestResponse{401, "{}"}, {}, false, false, 1});
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  ASSERT_TRUE(eventually([&] { return a.status().value("lastError", "") == "Identifiants de synchronisation refusés"; }));
  // Counted once the refusal is visible, so the one extra login below belongs to the retry.
  const auto logins = rig.server.count("POST", "/auth/login");
  ASSERT_TRUE(eventually([&] { return a.connected(); }));
  EXPECT_EQ(rig.server.count("POST", "/auth/login"), logins + 1);
  EXPECT_FALSE(a.status().contains("lastError"));
}

TEST(SyncLive, ABurstOfNewerVersionsDuringACycleRunsAtMostOneMoreCycle) {
  StreamRig rig;
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  ASSERT_TRUE(eventually([&] { return a.connected() && rig.puts() == 1 && a.status().contains("lastSync"); }));
  // The server will offer the device's own file again under higher versions: each version is news,
  // the content is not.
  const std::string own = rig.server.stored("alice")->data;
  const auto reads = rig.server.count("GET", "/api/v1/vault");
  // The cycle that version 10 starts is held a second and then told 10; 11 to 13 come meanwhile.
  const std::string ten = nlohmann::json{{"data", own}, {"version", 10}}.dump();
  rig.server.add_rule(ServerRule{"GET", "/api/v1/vault", test::HttpTestResponse{200, ten}, 1000ms, false, false, 1});
  rig.server.set_stored("alice", own, 10);
  // The held GET has been logged but not answered, so the next three versions arrive while that
  // cycle is running.
  ASSERT_TRUE(eventually([&] { return rig.server.count("GET", "/api/v1/vault") == reads + 1; }));
  for (std::uint64_t v : {11, 12, 13}) rig.server.set_stored("alice", own, v);

  ASSERT_TRUE(eventually([&] { return a.sync->lock()->last_remote_version == 13; }));
  std::this_thread::sleep_for(500ms);
  // One read is the held one that answered 10, the other found 13. Versions 11 and 12 got no read
  // of their own.
  EXPECT_EQ(rig.server.count("GET", "/api/v1/vault"), reads + 2);
  EXPECT_EQ(rig.puts(), 1u) << "the content was the server's own";
}

TEST(SyncLive, AFailedInitialCycleStaysVisibleAfterTheStreamOpens) {
  struct Case {
    const char* name;
    // Takes the rig because two of the cases write their file into its directory.
    std::function<std::string(StreamRig&)> stored;  // base64 data on the server
    bool with_password;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not a vault file", [](StreamRig&) { return std::string("bm90IGEgdmF1bHQ="); }, true,
       "Données du serveur corrompues"},
      {"another base, opened without the master password",
       [](StreamRig& r) { return test::write_test_vault(r.dir / "b.hxv", {"b1"}).file_b64(); }, false,
       "Copie distante issue d'une autre base — déverrouillez avec le mot de passe maître pour fusionner"},
      {"another master password",
       [](StreamRig& r) { return test::write_test_vault(r.dir / "b.hxv", {"b1"}, "autre mot de passe").file_b64(); },
       true, "Impossible de déchiffrer le coffre distant (mot de passe maître différent ?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig;
    // Stored before the device starts, so the initial cycle is the one that meets the unusable
    // copy.
    rig.server.set_stored("alice", c.stored(rig), 3);
    Device a(rig.dir / "a.hxv", rig.config(), {"a1"}, c.with_password);
    a.restart();
    ASSERT_TRUE(eventually([&] { return a.connected(); }));
    // Time for the opened stream to wipe the error, if it did so. The zero PUTs below show that a
    // copy that cannot be read or merged is not overwritten either.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(a.status().value("lastError", ""), c.text);
    EXPECT_EQ(rig.puts(), 0u);
  }
}

TEST(SyncLive, ContentOfAFailedInitialCycleIsPushedOnceTheStreamOpens) {
  StreamRig rig;
  // Only the first read fails. With no other save made, the PUT awaited below has to come from the
  // work done after the stream opens.
  rig.server.add_rule(ServerRule{"GET", "/api/v1/vault", test::HttpTestResponse{503, "{}"}, {}, false, false, 1});
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  // The server logs the PUT before it answers: wait for the answer to be taken in too.
  ASSERT_TRUE(eventually([&] { return a.connected() && rig.puts() == 1 && a.status().contains("lastSync"); }));
  EXPECT_FALSE(a.status().contains("lastError"));
  EXPECT_TRUE(rig.server.stored("alice").has_value());
}

TEST(SyncLive, AServerThatStopsIsReportedOfflineAndTheStreamReturnsWithIt) {
  StreamRig rig;
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  ASSERT_TRUE(eventually([&] { return a.connected(); }));
  rig.server.stop();
  // Both conditions are awaited together because the flag and the error need not change at the
  // same moment.
  ASSERT_TRUE(eventually([&] { return !a.connected() && a.status().contains("lastError"); }));
  EXPECT_EQ(a.status().value("lastError", ""), "Connexion au serveur de synchronisation impossible");

  // The server returns on the same port, so the device's settings stay valid and it reconnects by
  // its own retries.
  ASSERT_TRUE(rig.server.restart());
  ASSERT_TRUE(eventually([&] { return a.connected(); }));
  EXPECT_FALSE(a.status().contains("lastError"));
  EXPECT_EQ(rig.server.open_streams("alice"), 1u);
}

TEST(SyncLive, LocalChangesOfTheSettingsRestartOrStop) {
  StreamRig rig;
  Device a(rig.dir / "a.hxv", rig.config(), {"a1"});
  a.restart();
  ASSERT_TRUE(eventually([&] { return a.connected(); }));
  const auto gen = a.generation();
  const auto logins = rig.server.count("POST", "/auth/login");
  // The server's password changes first, so the login that the new settings cause can succeed.
  rig.server.add_account("alice", "pw2");
  (**a.app->lock())->payload.settings.sync->password = SecretString("pw2");
  a.local_change();
  // Checked without waiting: the restart has to happen inside `local_change` itself, while the
  // login that follows runs in the background.
  EXPECT_GT(a.generation(), gen);
  ASSERT_TRUE(eventually([&] { return a.connected() && rig.server.count("POST", "/auth/login") > logins; }));

  const auto statuses = a.status_events();
  (**a.app->lock())->payload.settings.sync->enabled = false;
  a.local_change();
  // Turning sync off sends exactly one status event, and sends it before `local_change` returns;
  // the open stream closes later.
  EXPECT_EQ(a.status_events(), statuses + 1);
  EXPECT_FALSE(a.status()["enabled"].get<bool>());
  EXPECT_TRUE(eventually([&] { return rig.server.open_streams("alice") == 0; }, 4s));
}

}  // namespace
}  // namespace hz
