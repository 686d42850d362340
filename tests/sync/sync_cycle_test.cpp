// The sync cycle with real vault files of two devices (same master password, two salts) against
// our own sync server: what is written, announced and pushed, and what SyncState records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/encoding.hpp"
#include "sync/sync_client.hpp"
#include "sync/sync_cycle.hpp"
#include "sync/sync_http.hpp"
#include "sync_rig.hpp"
#include "sync_server.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"

namespace hz {
namespace {

using test::ServerRule;
using test::SyncRig;
using test::kMaster;
using test::write_test_vault;
using Device = test::VaultFileCopy;

// Sorted, so that comparisons do not depend on the order in which a merge leaves the records.
std::vector<std::string> ids_of(const VaultPayload& p) {
  std::vector<std::string> out;
  for (const auto& c : p.connections) out.push_back(c.id);
  std::sort(out.begin(), out.end());
  return out;
}

// Joins the client side and a running server, and wraps the key derivation to count its calls. The
// count shows whether a cycle reused a key it already had.
struct CycleRig : SyncRig, test::SyncServerRig {
  std::atomic<int> derivations{0};

  CycleRig() : SyncServerRig("sync-cycle") {
    derive = [this](const KdfHeader& kdf, std::string_view pw) {
      ++derivations;
      return derive_remote_vault_key(kdf, pw);
    };
  }

  // Device A, opened as the open vault (with its master password unless told otherwise).
  Device open_local(const std::vector<std::string>& ids, bool with_password = true) {
    // The vault gets a folder of its own, so that a test can move that folder away without
    // touching the other files in dir.
    Device a = write_test_vault(dir / "vaults" / "a.hxv", ids, kMaster, std::nullopt, config());
    **app->lock() = test::unlocked(a, with_password);
    return a;
  }

  // Runs one whole cycle before returning. Its effects are read afterwards from the sync state,
  // the server's requests and the files.
  void cycle() { test::run_on(rt, sync_cycle(ctx(), config(), generation())); }
  VaultPayload local() { return (**app->lock())->payload; }
  std::uint64_t revision() { return (**app->lock())->history.revision; }
  // The server's copy, opened with the key of the file it was written under.
  VaultPayload server_copy(const SecretBytes& key) {
    auto stored = server.stored("alice");
    EXPECT_TRUE(stored);
    auto bytes = base64_decode(stored->data);
    auto p = decrypt_vault_file(*bytes, key);
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. A copy
    // that does not open gives an empty payload, so the caller's comparison of ids fails as well.
    EXPECT_TRUE(p) << (p ? "" : p.message());
    return p ? *p : VaultPayload{};
  }
  // The version that the PUT at this index, counted from 0, says it builds on. at() throws if
  // there were fewer PUTs, which fails the test.
  std::uint64_t put_base(std::size_t index) {
    std::vector<test::HttpTestRequest> puts;
    for (auto& r : server.requests())
      if (r.method == "PUT") puts.push_back(r);
    return nlohmann::json::parse(puts.at(index).body)["baseVersion"].get<std::uint64_t>();
  }
};

// With nothing on the server there is nothing to merge: the cycle pushes with base 0 and records
// the version 1 that the server gives.
TEST(SyncCycle, WithoutAServerCopyPushesTheLocalFileBasedOnZero) {
  CycleRig rig;
  Device a = rig.open_local({"a1"});
  rig.cycle();
  EXPECT_EQ(rig.server.count("GET", "/api/v1/vault"), 1u);
  ASSERT_EQ(rig.server.count("PUT", "/api/v1/vault"), 1u);
  EXPECT_EQ(rig.put_base(0), 0u);
  // The file goes up exactly as it is on disk, still encrypted, instead of being encrypted anew.
  EXPECT_EQ(rig.server.stored("alice")->data, a.file_b64());
  auto s = rig.sync->lock();
  EXPECT_EQ(s->last_remote_version, 1u);
  EXPECT_EQ(s->last_digest, payload_digest(a.payload));
  EXPECT_TRUE(s->last_sync.has_value());
  EXPECT_FALSE(s->last_error.has_value());
}

// Without a server copy in the GET, a 409 means that another device pushed first. The cycle then
// ends after one GET and one PUT and sets no error, unlike the repeated rounds once a copy exists.
TEST(SyncCycle, AConflictOnTheFirstPushEndsWithoutText) {
  CycleRig rig;
  rig.open_local({"a1"});
  rig.server.add_rule(ServerRule{"PUT", "/api/v1/vault", test::HttpTestResponse{409, "{}"}});
  rig.cycle();
  EXPECT_EQ(rig.server.count("GET", "/api/v1/vault"), 1u);
  EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 1u);
  EXPECT_EQ(rig.last_error(), std::nullopt);
}

TEST(SyncCycle, EqualContentWritesAnnouncesAndPushesNothing) {
  CycleRig rig;
  Device a = rig.open_local({"a1"});
  rig.server.set_stored("alice", a.file_b64(), 4);
  const auto before = a.file();
  // A rewrite with the same bytes would pass the content check; the modification time is there to
  // catch it.
  const auto mtime = std::filesystem::last_write_time(a.path);
  // Planted to show that a cycle which ends well also clears an older error.
  rig.sync->lock()->last_error = "ancienne erreur";
  rig.cycle();
  EXPECT_EQ(a.file(), before);
  EXPECT_EQ(std::filesystem::last_write_time(a.path), mtime);
  EXPECT_EQ(rig.applied_events(), 0u);
  EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 0u);
  EXPECT_EQ(rig.revision(), 0u);
  auto s = rig.sync->lock();
  // The server's version is recorded even though nothing was pushed.
  EXPECT_EQ(s->last_remote_version, 4u);
  EXPECT_EQ(s->last_digest, payload_digest(a.payload));
  EXPECT_TRUE(s->last_sync.has_value());
  EXPECT_FALSE(s->last_error.has_value());
}

// The whole path of a merge: B's copy is opened with a key derived for its salt, its records join
// A's in memory and in A's file, the change is announced, and the result is pushed on top of B's
// version.
TEST(SyncCycle, RecordsOfEachSideAreMergedWrittenAnnouncedAndPushed) {
  CycleRig rig;
  Device a = rig.open_local({"a1"});
  Device b = write_test_vault(rig.dir / "b.hxv", {"b1"});
  // With equal salts A's own key would open the copy, and the derivation count below would prove
  // nothing.
  ASSERT_NE(a.kdf.salt_b64, b.kdf.salt_b64);
  rig.server.set_stored("alice", b.file_b64(), 7);
  rig.cycle();

  EXPECT_EQ(ids_of(rig.local()), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(rig.revision(), 1u);
  // A's key opens the file, so the merged content was written under A's own salt.
  auto on_disk = decrypt_vault_file(a.file(), a.key);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(ids_of(*on_disk), (std::vector<std::string>{"a1", "b1"}));
  ASSERT_EQ(rig.applied_events(), 1u);
  {
    // Status events are in the same list, hence the filter on the kind; the lock keeps the list
    // still while it is read.
    std::lock_guard lk(rig.events.m);
    for (auto& [name, p] : rig.events.emitted)
      if (p["kind"] == "applied") {
        EXPECT_EQ(p["revision"], 1);
      }
  }
  ASSERT_EQ(rig.server.count("PUT", "/api/v1/vault"), 1u);
  EXPECT_EQ(rig.put_base(0), 7u);
  // The server's copy now opens with A's key: the push replaced the file written under B's salt.
  EXPECT_EQ(ids_of(rig.server_copy(a.key)), (std::vector<std::string>{"a1", "b1"}));
  // The push was based on 7, so the stored copy became version 8.
  EXPECT_EQ(rig.sync->lock()->last_remote_version, 8u);
  EXPECT_EQ(rig.derivations, 1);

  // Another copy under the same foreign salt: the key kept for this period opens it.
  Device b2 = write_test_vault(rig.dir / "b.hxv", {"b1", "b2"}, kMaster, b.kdf);
  // Version 20 stands for pushes by others since 8. The salt is the same, so the derivation count
  // must stay at 1.
  rig.server.set_stored("alice", b2.file_b64(), 20);
  rig.cycle();
  EXPECT_EQ(ids_of(rig.local()), (std::vector<std::string>{"a1", "b1", "b2"}));
  EXPECT_EQ(rig.derivations, 1);
  EXPECT_FALSE(rig.last_error().has_value());
}

// Whatever makes the server's copy unreadable, the cycle must not push over it and must leave the
// local records as they are.
TEST(SyncCycle, ServerCopiesThatCannotBeOpenedGiveTheirTexts) {
  struct Case {
    const char* name;
    // A function, because most rows need the rig's folder to write the foreign vault in.
    std::function<std::string(CycleRig&)> stored;  // base64 data to store
    bool with_password;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not base64", [](CycleRig&) { return std::string("!!!"); }, true, "Données du serveur corrompues"},
      {"not a vault file", [](CycleRig&) { return base64_encode(std::string_view("HXVAULT1 but not really")); }, true,
       "Données du serveur corrompues"},
      {"another salt, opened without the master password",
       [](CycleRig& r) { return write_test_vault(r.dir / "b.hxv", {"b1"}).file_b64(); }, false,
       "Copie distante issue d'une autre base — déverrouillez avec le mot de passe maître pour fusionner"},
      {"another master password",
       [](CycleRig& r) { return write_test_vault(r.dir / "b.hxv", {"b1"}, "autre mot de passe").file_b64(); }, true,
       "Impossible de déchiffrer le coffre distant (mot de passe maître différent ?)"},
      {"work factors above the vault's own ceilings",
       [](CycleRig& r) {
         // The costs come from the server's file. A header above the ceilings is treated as
         // damaged data, and the key count below expects no key for it.
         KdfHeader k = test::cheap_kdf_header();
         k.m_cost_kib = 1u << 22;  // 4 GiB
         k.t_cost = 100;
         return write_test_vault(r.dir / "b.hxv", {"b1"}, kMaster, k).file_b64();
       },
       true, "Données du serveur corrompues"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CycleRig rig;
    rig.open_local({"a1"}, c.with_password);
    rig.server.set_stored("alice", c.stored(rig), 3);
    rig.cycle();
    EXPECT_EQ(rig.last_error(), c.text);
    EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 0u);
    EXPECT_EQ(ids_of(rig.local()), (std::vector<std::string>{"a1"}));
    // A key is kept once derived, even when it opens nothing (the next copy under that salt may).
    const bool derived = c.text.rfind("Impossible de déchiffrer", 0) == 0;
    // rfind at position 0 tests how the text begins. Only the row with another master password
    // matches and expects one kept key; the other four expect none. Rewording that text means
    // changing the prefix as well.
    EXPECT_EQ(rig.sync->lock()->remote_keys.size(), derived ? 1u : 0u);
  }
}

TEST(SyncCycle, ThreeConflictsInARowEndWithTheConflictText) {
  CycleRig rig;
  rig.open_local({"a1"});
  rig.server.set_stored("alice", write_test_vault(rig.dir / "b.hxv", {"b1"}).file_b64(), 2);
  // Every PUT is refused, so each round reads the server's copy again, merges and tries once more:
  // three GETs and three PUTs before the cycle gives up.
  rig.server.add_rule(ServerRule{"PUT", "/api/v1/vault", test::HttpTestResponse{409, "{}"}});
  rig.cycle();
  EXPECT_EQ(rig.server.count("GET", "/api/v1/vault"), 3u);
  EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 3u);
  EXPECT_EQ(rig.last_error(), "Synchronisation : conflits répétés — réessayez (« Synchroniser maintenant »)");
  // The key is kept from round to round, so three rounds cost one derivation.
  EXPECT_EQ(rig.derivations, 1);
}

TEST(SyncCycle, APutAnsweredWithAnEmptyBodyCountsAsTheNextVersion) {
  CycleRig rig;
  rig.open_local({"a1"});
  rig.server.set_stored("alice", write_test_vault(rig.dir / "b.hxv", {"b1"}).file_b64(), 5);
  rig.server.add_rule(ServerRule{"PUT", "/api/v1/vault", test::HttpTestResponse{201, ""}});
  rig.cycle();
  // An empty reply names no version, so the client counts one up from its base: 5 becomes 6.
  EXPECT_EQ(rig.sync->lock()->last_remote_version, 6u);
  EXPECT_EQ(rig.last_error(), std::nullopt);
}

TEST(SyncCycle, GetFailuresGiveTheirTexts) {
  struct Case {
    test::HttpTestResponse answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{500, "{}"}, "Synchronisation : HTTP 500"},
      {{401, "{}"}, "Identifiants de synchronisation refusés"},
      {{200, R"({"data":"QUJD"})"}, "Réponse du serveur illisible"},
      {{200, "<html></html>", "text/html"}, "Réponse du serveur illisible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CycleRig rig;
    rig.open_local({"a1"});
    rig.server.add_rule(ServerRule{"GET", "/api/v1/vault", c.answer});
    rig.cycle();
    EXPECT_EQ(rig.last_error(), c.text);
    EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 0u);
    // A refused token must be dropped, or the next cycle would send it again instead of logging
    // in.
    if (c.answer.status == 401) {
      EXPECT_FALSE(rig.sync->lock()->token.has_value());
    }
  }
}

// The merge succeeds in memory but the file cannot be written. The next cycle must bring the file
// up to date before pushing, or the server would receive the old content.
TEST(SyncCycle, AFailedLocalWriteIsRepairedBeforeTheNextPush) {
  CycleRig rig;
  Device a = rig.open_local({"a1"});
  Device b = write_test_vault(rig.dir / "b.hxv", {"b1"});
  rig.server.set_stored("alice", b.file_b64(), 1);
  const auto old_file = a.file();
  // The vault's folder becomes a plain file: the merged content cannot be written.
  const auto folder = a.path.parent_path();
  const auto aside = rig.dir / "aside";
  // A path below a plain file cannot be opened by anyone, whereas removed write permissions would
  // not stop a test run as root.
  std::filesystem::rename(folder, aside);
  { std::ofstream(folder) << "x"; }
  rig.cycle();
  EXPECT_EQ(rig.last_error(), "Fusion appliquée mais impossible d'écrire la base locale");
  // The merge is already in the open vault, so it is announced in spite of the failed write; the
  // push is held back because the file is out of date.
  EXPECT_EQ(rig.applied_events(), 1u);
  EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 0u);

  std::filesystem::remove(folder);
  std::filesystem::rename(aside, folder);
  // The file is back with its old content, a1 alone, while the open vault already holds a1 and b1.
  ASSERT_EQ(a.file(), old_file);
  rig.cycle();
  EXPECT_EQ(rig.last_error(), std::nullopt);
  auto on_disk = decrypt_vault_file(a.file(), a.key);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(ids_of(*on_disk), (std::vector<std::string>{"a1", "b1"}));
  ASSERT_EQ(rig.server.count("PUT", "/api/v1/vault"), 1u);
  EXPECT_EQ(ids_of(rig.server_copy(a.key)), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(rig.sync->lock()->last_digest, payload_digest(rig.local()));
}

TEST(SyncCycle, AnUnreadableLocalFileIsReportedAndNotPushed) {
  CycleRig rig;
  Device a = rig.open_local({"a1"});
  std::filesystem::remove(a.path);
  rig.cycle();  // no server copy: the cycle pushes
  ASSERT_TRUE(rig.last_error().has_value());
  // Only the beginning is compared, as the rest gives the cause.
  EXPECT_EQ(rig.last_error()->rfind("Lecture de la base locale impossible : ", 0), 0u) << *rig.last_error();
  EXPECT_EQ(rig.server.count("PUT", "/api/v1/vault"), 0u);
}

TEST(SyncCycle, AKeyDerivedWhileTheVaultIsLockedIsNotKept) {
  CycleRig rig;
  rig.open_local({"a1"});
  rig.server.set_stored("alice", write_test_vault(rig.dir / "b.hxv", {"b1"}).file_b64(), 1);
  // Replaces the counting hook. It returns a valid key, so if none is kept, that is because the
  // sync period ended during the derivation.
  rig.derive = [&rig](const KdfHeader& kdf, std::string_view pw) {
    stop_sync(*rig.sync);  // the vault is locked while the key is being derived
    return derive_remote_vault_key(kdf, pw);
  };
  rig.cycle();
  EXPECT_TRUE(rig.sync->lock()->remote_keys.empty());
  // The cycle's success belongs to a period that is over, so it is not recorded either.
  EXPECT_EQ(rig.sync->lock()->last_sync, std::nullopt);
}

// The reply tells whether a cycle could be run at all. A cycle that ran and failed still answers
// null, and its error is found in last_error.
TEST(SyncNow, AnswersItsTextsOrNullWhateverTheCycleDid) {
  CycleRig rig;
  auto now = [&] {
    auto r = test::run_on(rig.rt, sync_now(rig.ctx()));
    return r ? std::string("null") : r.message();
  };
  // No vault is open yet, so there is no configuration to read.
  EXPECT_EQ(now(), "Synchronisation non configurée");
  rig.open_local({"a1"});
  (**rig.app->lock())->payload.settings.sync->enabled = false;
  EXPECT_EQ(now(), "Synchronisation désactivée");
  (**rig.app->lock())->payload.settings.sync->enabled = true;
  rig.server.add_rule(ServerRule{"GET", "/api/v1/vault", test::HttpTestResponse{500, "{}"}});
  EXPECT_EQ(now(), "null");
  EXPECT_EQ(rig.last_error(), "Synchronisation : HTTP 500");
}

// Two threads restart sync 200 times each. Whatever their order, each start but the last must be
// matched by a stop.
TEST(SyncPeriod, RestartsFromTwoThreadsLeaveOneListener) {
  SyncRig rig;
  {
    UnlockedVault v;
    v.payload.settings.sync = SyncConfig{true, "http://127.0.0.1:1", "u", "default", SecretString("p")};
    **rig.app->lock() = std::move(v);
  }
  std::atomic<int> running{0};
  StartSyncTask start = [&running](const SyncConfig&, std::uint64_t) -> std::function<void()> {
    ++running;
    // Shared by all copies of the returned function, so calling the stop twice lowers the count
    // once.
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [&running, once] {
      if (!once->exchange(true)) --running;
    };
  };
  auto restarts = [&] {
    for (int i = 0; i < 200; ++i) restart_sync(*rig.sync, *rig.app, rig.events, start);
  };
  std::thread t1(restarts), t2(restarts);
  t1.join();
  t2.join();
  // 400 starts less 399 stops. A lost stop would leave the count above 1.
  EXPECT_EQ(running, 1);
  EXPECT_TRUE(static_cast<bool>(rig.sync->lock()->task));
  stop_sync(*rig.sync);
  EXPECT_EQ(running, 0);
}

}  // namespace
}  // namespace hz
