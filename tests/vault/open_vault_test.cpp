// The vault commands called directly: state transitions, call order into the other subsystems, answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/encoding.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"
#include "support/cheap_kdf.hpp"
#include "support/files.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

KdfHeader cheap_kdf() { return test::cheap_kdf_header(); }

VaultCommandConfig cheap_config() {
  VaultCommandConfig c;
  c.new_kdf = cheap_kdf;
  return c;
}

// Records every call, in order.
struct RecordingServices : VaultServices {
  std::vector<std::string> calls;
  std::optional<std::string> last_path;
  bool enrolled = false;
  std::vector<std::pair<VaultPayload, std::uint64_t>> applied;
  void close_all_ssh_sessions() override { calls.push_back("ssh"); }
  void close_all_sftp_sessions() override { calls.push_back("sftp"); }
  void close_all_rdp_sessions() override { calls.push_back("rdp"); }
  void stop_sync() override { calls.push_back("stop_sync"); }
  void restart_sync() override { calls.push_back("restart_sync"); }
  void sync_after_local_change() override { calls.push_back("sync_after_local_change"); }
  void emit_vault_applied(const VaultPayload& p, std::uint64_t r) override {
    calls.push_back("applied");
    applied.emplace_back(p, r);
  }
  void start_inventory_push() override { calls.push_back("inventory"); }
  std::optional<std::string> last_vault_path() override { return last_path; }
  Status remember_vault_path(const fs::path& p) override {
    calls.push_back("remember");
    last_path = p.string();
    return {};
  }
  bool biometric_enrolled(const fs::path&) override { return enrolled; }
  Status remove_biometric_enrollment(const fs::path&) override {
    calls.push_back("remove_biometric");
    enrolled = false;
    return {};
  }
};

using test::read_file;

Connection connection(std::string id, std::string modified = "2026-01-01T00:00:00.000Z") {
  Connection c;
  c.id = std::move(id);
  c.name = "srv " + c.id;
  c.host = "10.0.0.1";
  c.port = 22;
  c.protocol = ConnectionProtocol::Ssh;
  c.username = "root";
  c.created_at = modified;
  c.modified_at = modified;
  return c;
}

VaultSshKey ssh_key(std::string id, std::string private_key) {
  VaultSshKey k;
  k.id = std::move(id);
  k.name = "cle";
  k.algorithm = "ed25519";
  k.public_key = "ssh-ed25519 AAAA";
  k.private_key = SecretString(private_key);
  k.created_at = k.modified_at = "2026-01-01T00:00:00.000Z";
  return k;
}

class OpenVault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-openvault-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "office.hxv";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void create(std::string_view password = "maître") {
    auto r = create_vault(state_, services_, path_.string(), password, config_);
    ASSERT_TRUE(r.ok()) << r.message();
    services_.calls.clear();
  }
  VaultPayload current() {
    auto lock = state_.lock();
    return (*lock)->value().payload;
  }
  std::uint64_t revision() {
    auto lock = state_.lock();
    return (*lock)->value().history.revision;
  }
  // What synchronisation does after a merge that changed the payload.
  void sync_merge(const VaultPayload& merged) {
    auto lock = state_.lock();
    UnlockedVault& v = (*lock)->value();
    push_history(v.history, v.payload);
    v.payload = merged;
  }
  VaultPayload on_disk(std::string_view password = "maître") {
    auto r = open_vault_file(path_, password);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? r->payload : VaultPayload{};
  }

  fs::path dir_, path_;
  AppState state_;
  RecordingServices services_;
  VaultCommandConfig config_ = cheap_config();
};

TEST_F(OpenVault, CreateWritesTheFileRemembersThePathAndOpensAtRevisionZero) {
  auto r = create_vault(state_, services_, "  " + (dir_ / "office").string() + " ", "", config_);
  ASSERT_TRUE(r.ok()) << r.message();
  const nlohmann::json& j = r.value();
  EXPECT_EQ(j["meta"]["name"], "office");
  EXPECT_EQ(j["meta"]["createdAt"], j["meta"]["modifiedAt"]);
  const std::string created = j["meta"]["createdAt"];
  EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
  EXPECT_EQ(j["settings"]["autoLockMinutes"], 10);
  EXPECT_EQ(j["settings"]["theme"], "dark");
  EXPECT_EQ(read_file(path_).substr(0, 8), "HXVAULT1");
  EXPECT_EQ(services_.last_path, path_.string());
  // Creation neither restarts synchronisation nor pushes the inventory.
  EXPECT_EQ(services_.calls, std::vector<std::string>{"remember"});
  EXPECT_EQ(revision(), 0u);
  EXPECT_EQ(on_disk("").meta.name, "office");
}

TEST_F(OpenVault, CreateOverAnExistingVaultKeepsItAsBackup) {
  create();
  const std::string first = read_file(path_);
  create("autre");
  EXPECT_EQ(read_file(dir_ / "office.hxv.bak"), first);
  EXPECT_TRUE(open_vault_file(path_, "autre").ok());
}

TEST_F(OpenVault, UnlockFailuresLeaveEverythingAsItWas) {
  create();
  ASSERT_TRUE(lock_vault(state_, services_).ok());
  services_.calls.clear();
  services_.last_path.reset();
  struct Case {
    std::string path, password, text;
  };
  fs::create_directories(dir_ / "folder.hxv");
  std::ofstream(dir_ / "junk.hxv") << "not a vault at all";
  const std::vector<Case> cases = {
      {path_.string(), "faux", "mot de passe maître invalide ou données corrompues"},
      {"   ", "maître", "aucun chemin de base sélectionné"},
      {(dir_ / "absent").string(), "maître", "erreur d'entrée/sortie : No such file or directory (os error 2)"},
      {(dir_ / "junk").string(), "maître", "le fichier n'est pas une base Halvex (signature invalide)"},
      {(dir_ / "folder").string(), "maître", "erreur d'entrée/sortie : Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = unlock_vault(state_, services_, c.path, c.password);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.message(), c.text) << c.path;
  }
  EXPECT_TRUE(services_.calls.empty());
  EXPECT_FALSE(services_.last_path);
  EXPECT_FALSE(state_.lock().value()->has_value());
}

TEST_F(OpenVault, UnlockAnswersWithoutPrivateKeysAndStartsSyncThenInventory) {
  create();
  {
    auto lock = state_.lock();
    (*lock)->value().payload.ssh_keys.push_back(ssh_key("k1", "-----BEGIN OPENSSH PRIVATE KEY-----"));
    ASSERT_TRUE(write_vault_file(**(*lock)).ok());
  }
  ASSERT_TRUE(lock_vault(state_, services_).ok());
  services_.calls.clear();
  auto r = unlock_vault(state_, services_, path_.string(), "maître");
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_EQ(r.value()["sshKeys"].size(), 1u);
  EXPECT_FALSE(r.value()["sshKeys"][0].contains("privateKey"));
  EXPECT_EQ(r.value().dump().find("BEGIN OPENSSH"), std::string::npos);
  EXPECT_EQ(current().ssh_keys.at(0).private_key.str(), "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"remember", "restart_sync", "inventory"}));
  auto lock = state_.lock();
  EXPECT_EQ((*lock)->value().password->str(), "maître");
  EXPECT_EQ((*lock)->value().key.size(), 32u);
}

TEST_F(OpenVault, OpeningOverAnOpenVaultRunsTheLockSequenceFirst) {
  create();
  auto r = unlock_vault(state_, services_, path_.string(), "maître");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"remember", "ssh", "sftp", "rdp", "stop_sync", "restart_sync",
                                                       "inventory"}));
  services_.calls.clear();
  ASSERT_TRUE(create_vault(state_, services_, (dir_ / "second").string(), "x", config_).ok());
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"remember", "ssh", "sftp", "rdp", "stop_sync"}));
  EXPECT_EQ(state_.lock().value()->value().path, dir_ / "second.hxv");
}

TEST_F(OpenVault, LockClosesSessionsAndStopsSyncEvenWhenLockedOrCorrupted) {
  auto none = lock_vault(state_, services_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().is_null());
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"ssh", "sftp", "rdp", "stop_sync"}));
  create();
  ASSERT_TRUE(lock_vault(state_, services_).ok());
  EXPECT_FALSE(state_.lock().value()->has_value());
  services_.calls.clear();
  state_.lock().value().mark_poisoned();
  auto bad = lock_vault(state_, services_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "état interne corrompu");
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"ssh", "sftp", "rdp", "stop_sync"}));
}

TEST_F(OpenVault, LockedOrCorruptedStateAnswers) {
  auto save = save_vault(state_, services_, VaultPayload{}, std::nullopt, config_);
  EXPECT_EQ(save.message(), "la base est verrouillée");
  auto change = change_master_password(state_, services_, "a", "b", config_);
  EXPECT_EQ(change.message(), "la base est verrouillée");
  EXPECT_EQ(change_master_password(state_, services_, "a", "", config_).message(), "le nouveau mot de passe est vide");
  state_.lock().value().mark_poisoned();
  EXPECT_EQ(save_vault(state_, services_, VaultPayload{}, 0, config_).message(), "état interne corrompu");
  EXPECT_EQ(change_master_password(state_, services_, "a", "b", config_).message(), "état interne corrompu");
  EXPECT_EQ(change_master_password(state_, services_, "a", "", config_).message(), "le nouveau mot de passe est vide");
  auto created = create_vault(state_, services_, path_.string(), "x", config_);
  EXPECT_EQ(created.message(), "état interne corrompu");
  EXPECT_TRUE(fs::exists(path_));  // written and remembered all the same
  EXPECT_EQ(services_.last_path, path_.string());
  EXPECT_TRUE(services_.calls.empty() || services_.calls == std::vector<std::string>{"remember"});
}

TEST_F(OpenVault, SaveAtTheCurrentRevisionPutsPrivateKeysBackAndRecordsDeletions) {
  create();
  VaultPayload p = current();
  p.connections = {connection("c1"), connection("c2")};
  p.ssh_keys = {ssh_key("k1", "PRIVATE-1")};
  auto first = save_vault(state_, services_, p, 0, config_);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(first.value(), 0u);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"sync_after_local_change", "inventory"}));
  // The front end's copy: no private keys, one connection dropped, an unknown key without private part.
  VaultPayload edited = payload_for_front_end(current());
  edited.connections.pop_back();
  edited.ssh_keys.push_back(ssh_key("k-unknown", ""));
  auto second = save_vault(state_, services_, edited, std::nullopt, config_);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(second.value(), 0u);
  const VaultPayload disk = on_disk();
  ASSERT_EQ(disk.ssh_keys.size(), 1u);
  EXPECT_EQ(disk.ssh_keys[0].id, "k1");
  EXPECT_EQ(disk.ssh_keys[0].private_key.str(), "PRIVATE-1");
  ASSERT_EQ(disk.connections.size(), 1u);
  ASSERT_EQ(disk.deleted.size(), 1u);
  EXPECT_EQ(disk.deleted[0].id, "c2");
  EXPECT_TRUE(services_.applied.empty());
  EXPECT_TRUE(fs::exists(dir_ / "office.hxv.bak"));
  EXPECT_FALSE(fs::exists(dir_ / "office.hxv.tmp"));
  EXPECT_EQ(current(), disk);
}

TEST_F(OpenVault, StaleSaveMergesWithItsBaseAndAnnouncesTheResult) {
  create();
  VaultPayload p = current();
  p.connections = {connection("a"), connection("b")};
  p.ssh_keys = {ssh_key("k1", "PRIVATE-1")};
  ASSERT_TRUE(save_vault(state_, services_, p, 0, config_).ok());
  // Synchronisation brings a new connection: revision 1.
  VaultPayload synced = current();
  synced.connections.push_back(connection("from-server"));
  sync_merge(synced);
  ASSERT_EQ(revision(), 1u);
  services_.calls.clear();
  // The front end, still at revision 0, deletes "b" and edits "a".
  VaultPayload edited = payload_for_front_end(p);
  edited.connections = {connection("a", "2026-06-01T00:00:00.000Z")};
  edited.connections[0].name = "renamed";
  auto r = save_vault(state_, services_, edited, 0, config_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value(), 2u);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"applied", "sync_after_local_change", "inventory"}));
  ASSERT_EQ(services_.applied.size(), 1u);
  EXPECT_EQ(services_.applied[0].second, 2u);
  const VaultPayload& sent = services_.applied[0].first;
  ASSERT_EQ(sent.ssh_keys.size(), 1u);
  EXPECT_TRUE(sent.ssh_keys[0].private_key.empty());
  std::vector<std::string> ids;
  for (const auto& c : sent.connections) ids.push_back(c.id + "=" + c.name);
  EXPECT_EQ(ids, (std::vector<std::string>{"a=renamed", "from-server=srv from-server"}));
  const VaultPayload disk = on_disk();
  EXPECT_EQ(disk.ssh_keys.at(0).private_key.str(), "PRIVATE-1");
  EXPECT_EQ(disk.connections.size(), 2u);
  EXPECT_EQ(current(), disk);
}

TEST_F(OpenVault, StaleSaveOlderThanTheHistoryUsesTheTombstoneUnion) {
  create();
  VaultPayload p = current();
  p.connections = {connection("keep"), connection("dropped")};
  ASSERT_TRUE(save_vault(state_, services_, p, 0, config_).ok());
  for (int i = 0; i < 17; ++i) sync_merge(current());
  ASSERT_EQ(revision(), 17u);
  {
    auto lock = state_.lock();
    const auto& q = (*lock)->value().history.superseded;
    ASSERT_EQ(q.size(), 16u);
    EXPECT_EQ(q.front().revision, 1u);
    EXPECT_EQ(q.back().revision, 16u);
  }
  VaultPayload edited = payload_for_front_end(p);
  edited.connections = {connection("keep")};  // dropped without a tombstone
  auto r = save_vault(state_, services_, edited, 0, config_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value(), 18u);
  EXPECT_EQ(current().connections.size(), 2u);  // it comes back through the merge
  EXPECT_TRUE(current().deleted.empty());
}

TEST_F(OpenVault, FailedWriteRollsNothingForwardAndSendsNothing) {
  create();
  VaultPayload p = current();
  p.connections = {connection("x")};
  ASSERT_TRUE(save_vault(state_, services_, p, 0, config_).ok());
  sync_merge(current());  // revision 1, so the next save at 0 is stale
  const VaultPayload before = current();
  const std::string file_before = read_file(path_);
  fs::create_directories(dir_ / "office.hxv.tmp");  // the temporary cannot be created
  services_.calls.clear();
  for (std::optional<std::uint64_t> base : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(0)}) {
    VaultPayload edited = payload_for_front_end(p);
    edited.connections.push_back(connection("y"));
    auto r = save_vault(state_, services_, edited, base, config_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message().rfind("erreur d'entrée/sortie : ", 0), 0u) << r.message();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(revision(), 1u);
    auto lock = state_.lock();
    EXPECT_EQ((*lock)->value().history.superseded.size(), 1u);
  }
  EXPECT_TRUE(services_.calls.empty());
  EXPECT_EQ(read_file(path_), file_before);
}

TEST_F(OpenVault, ChangeMasterPassword) {
  create("ancien");
  const auto header_before = read_vault_image_header(*read_vault_bytes(path_));
  const std::string file_before = read_file(path_);
  auto wrong = change_master_password(state_, services_, "faux", "nouveau", config_);
  EXPECT_EQ(wrong.message(), "Mot de passe actuel incorrect");
  EXPECT_EQ(read_file(path_), file_before);
  EXPECT_TRUE(services_.calls.empty());

  services_.enrolled = true;
  VaultCommandConfig real_costs_for_new = config_;
  auto r = change_master_password(state_, services_, "ancien", "nouveau", config_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r.value());
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"remove_biometric", "sync_after_local_change", "inventory"}));
  const auto header_after = read_vault_image_header(*read_vault_bytes(path_));
  EXPECT_NE(header_after->kdf.salt_b64, header_before->kdf.salt_b64);
  EXPECT_NE(header_after->nonce_b64, header_before->nonce_b64);
  EXPECT_FALSE(open_vault_file(path_, "ancien").ok());
  EXPECT_TRUE(open_vault_file(path_, "nouveau").ok());
  {
    auto lock = state_.lock();
    EXPECT_EQ((*lock)->value().password->str(), "nouveau");
    EXPECT_EQ((*lock)->value().kdf, header_after->kdf);
  }
  services_.calls.clear();
  auto again = change_master_password(state_, services_, "nouveau", "troisième", config_);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"sync_after_local_change", "inventory"}));
}

TEST_F(OpenVault, ChangeMasterPasswordFailedWriteKeepsTheOldKey) {
  create("ancien");
  fs::create_directories(dir_ / "office.hxv.tmp");
  auto r = change_master_password(state_, services_, "ancien", "nouveau", config_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("erreur d'entrée/sortie : ", 0), 0u);
  fs::remove_all(dir_ / "office.hxv.tmp");
  // The open vault still seals with the old key: a save is readable with the old password.
  ASSERT_TRUE(save_vault(state_, services_, current(), std::nullopt, config_).ok());
  EXPECT_TRUE(open_vault_file(path_, "ancien").ok());
  EXPECT_EQ(state_.lock().value()->value().password->str(), "ancien");
}

TEST_F(OpenVault, StartupOffersTheLastVault) {
  auto none = get_vault_startup(services_);
  EXPECT_EQ(none.dump(), R"({"exists":false,"path":null})");
  create();
  EXPECT_EQ(get_vault_startup(services_), (nlohmann::json{{"path", path_.string()}, {"exists", true}}));
  fs::remove(path_);
  EXPECT_EQ(get_vault_startup(services_), (nlohmann::json{{"path", path_.string()}, {"exists", false}}));
}

TEST(OpenVaultHelpers, HistoryKeepsTheLastSixteen) {
  VaultHistory h;
  for (int i = 0; i < 20; ++i) {
    VaultPayload p;
    p.meta.name = std::to_string(i);
    push_history(h, std::move(p));
  }
  EXPECT_EQ(h.revision, 20u);
  ASSERT_EQ(h.superseded.size(), 16u);
  EXPECT_EQ(h.superseded.front().revision, 4u);
  EXPECT_EQ(h.superseded.front().payload.meta.name, "4");
  EXPECT_EQ(h.superseded.back().revision, 19u);
}

TEST(OpenVaultHelpers, RestorePrivateKeysTakesTheFirstSourceThatHasOne) {
  VaultPayload current, base;
  current.ssh_keys = {ssh_key("a", ""), ssh_key("b", "B-current")};
  base.ssh_keys = {ssh_key("a", "A-base"), ssh_key("b", "B-base"), ssh_key("c", "C-base")};
  std::vector<VaultSshKey> incoming = {ssh_key("a", ""), ssh_key("b", ""), ssh_key("c", "C-own"), ssh_key("d", "")};
  restore_private_keys(incoming, {&current, &base});
  EXPECT_EQ(incoming[0].private_key.str(), "A-base");
  EXPECT_EQ(incoming[1].private_key.str(), "B-current");
  EXPECT_EQ(incoming[2].private_key.str(), "C-own");
  EXPECT_TRUE(incoming[3].private_key.empty());
}

TEST(OpenVaultHelpers, VaultNameFromPathWithInvalidBytes) {
  EXPECT_EQ(path_text_lossy(fs::path("caf\xc3\xa9")), "caf\xc3\xa9");
  EXPECT_EQ(path_text_lossy(fs::path("a\xff" "b")), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(path_text_lossy(fs::path("\xc3")), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace hz
