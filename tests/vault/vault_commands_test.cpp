// The vault commands through the real dispatcher, on temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include "common/encoding.hpp"
#include "support/core_dumps.hpp"
#include "commands/dispatcher.hpp"
#include "vault/biometric_registry.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_commands.hpp"
#include "app/app_vault_services.hpp"
#include "app/composition.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"
#include "support/cheap_kdf.hpp"
#include "support/files.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kPrivateMarker = "PRIVATE-KEY-MATERIAL-";

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(m);
    emitted.emplace_back(event, payload);
  }
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
};

class TestApp : public AppHandle {
 public:
  explicit TestApp(fs::path dir) : dir_(std::move(dir)) {}
  fs::path app_data_dir() const override { return dir_; }
  EventSink& events() override { return events_; }
  void post_main(std::function<void()> fn) override { fn(); }
  RecordingEvents events_;

 private:
  fs::path dir_;
};

using test::read_file;

class VaultCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-vaultcmd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    app_ = std::make_unique<TestApp>(dir_ / "data");
    dispatcher_ = std::make_unique<Dispatcher>(states_, runtime_, *app_, command_table());  // the program's own table
    path_ = dir_ / "office.hxv";
  }
  void TearDown() override {
    dispatcher_.reset();
    fs::remove_all(dir_);
  }

  Answer call(std::string name, Json args = Json::object()) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    dispatcher_->invoke(InvokeRequest{std::move(name), std::move(args), {}}, [p](Answer a) { p->set_value(std::move(a)); });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Error{"<no answer>"};
    Answer a = f.get();
    answers_.push_back(a.ok() ? a.value().dump() : a.message());
    return a;
  }

  // A vault written with cheap costs, so unlocking it is fast; it holds one SSH key.
  void write_cheap_vault(const std::string& password) {
    KdfHeader k = test::cheap_kdf_header();
    auto salt = base64_decode(k.salt_b64);
    auto key = derive_vault_key(password, *salt, k);
    VaultPayload p = new_vault_payload("office", "2026-01-01T00:00:00+00:00");
    VaultSshKey sk;
    sk.id = "key-1";
    sk.name = "deploy";
    sk.algorithm = "ed25519";
    sk.public_key = "ssh-ed25519 AAAA";
    sk.fingerprint = "SHA256:x";
    sk.private_key = SecretString(std::string(kPrivateMarker) + "1");
    sk.created_at = sk.modified_at = "2026-01-01T00:00:00.000Z";
    p.ssh_keys.push_back(sk);
    ASSERT_TRUE(write_vault_file(path_, p, k, *key).ok());
  }

  Json unlock(const std::string& password = "pw") {
    auto r = call("unlock_vault", {{"path", path_.string()}, {"password", password}});
    EXPECT_TRUE(r.ok()) << r.message();
    // Unlocking restarts synchronisation, which announces its status; later checks look at what follows.
    {
      std::lock_guard lk(app_->events_.m);
      if (r.ok()) {
        EXPECT_EQ(app_->events_.emitted.size(), 1u);
        if (!app_->events_.emitted.empty()) {
          EXPECT_EQ(app_->events_.emitted.back().first, "sync://event");
          EXPECT_EQ(app_->events_.emitted.back().second["kind"], "status");
        }
      }
      app_->events_.emitted.clear();
    }
    return r.ok() ? r.value() : Json();
  }

  Json connection_json(std::string id, std::string modified = "2026-01-01T00:00:00.000Z") {
    Connection c;
    c.id = id;
    c.name = "srv " + id;
    c.host = "10.0.0.9";
    c.port = 22;
    c.protocol = ConnectionProtocol::Ssh;
    c.username = "root";
    c.password = SecretString("secret");
    c.created_at = c.modified_at = modified;
    return to_tree(c);
  }

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lk(app_->events_.m);
    return app_->events_.emitted;
  }

  VaultPayload on_disk(const std::string& password = "pw") {
    auto r = open_vault_file(path_, password);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? std::move(r->payload) : VaultPayload{};
  }

  fs::path dir_, path_;
  Runtime runtime_{1, 1};
  States states_ = make_states();
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::string> answers_;
};

TEST_F(VaultCommands, CreateLockUnlockWithTheRealCosts) {
  auto startup = call("get_vault_startup");
  ASSERT_TRUE(startup.ok());
  EXPECT_EQ(startup.value(), (Json{{"path", nullptr}, {"exists", false}}));

  auto created = call("create_vault", {{"path", (dir_ / "office").string()}, {"password", "maître"}});
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(created.value()["meta"]["name"], "office");
  EXPECT_EQ(read_file(path_).substr(0, 8), "HXVAULT1");
  auto header = read_vault_image_header(*read_vault_bytes(path_));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->kdf.m_cost_kib, 65536u);
  EXPECT_EQ(header->kdf.t_cost, 3u);
  EXPECT_EQ(header->kdf.p_cost, 4u);
  EXPECT_EQ(call("get_vault_startup").value(), (Json{{"path", path_.string()}, {"exists", true}}));

  auto locked = call("lock_vault");
  ASSERT_TRUE(locked.ok());
  EXPECT_TRUE(locked.value().is_null());
  EXPECT_EQ(call("save_vault", {{"payload", created.value()}}).message(), "la base est verrouillée");

  auto wrong = call("unlock_vault", {{"path", path_.string()}, {"password", "maitre"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message(), "mot de passe maître invalide ou données corrompues");
  auto unlocked = call("unlock_vault", {{"path", (dir_ / "office").string() + "  "}, {"password", "maître"}});
  ASSERT_TRUE(unlocked.ok()) << unlocked.message();
  EXPECT_EQ(unlocked.value(), created.value());
}

TEST_F(VaultCommands, ArgumentErrorsStopBeforeTheBody) {
  auto missing = call("unlock_vault", {{"path", path_.string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("password"), std::string::npos) << missing.message();
  write_cheap_vault("pw");
  unlock();
  auto bad_payload = call("save_vault", {{"payload", {{"meta", 5}}}});
  ASSERT_FALSE(bad_payload.ok());
  EXPECT_NE(bad_payload.message().find("payload"), std::string::npos) << bad_payload.message();
  auto bad_revision = call("save_vault", {{"payload", unlock()}, {"baseRevision", -1}});
  ASSERT_FALSE(bad_revision.ok());
  EXPECT_NE(bad_revision.message().find("baseRevision"), std::string::npos) << bad_revision.message();
}

// The system sees a path only up to its first NUL: such a path once deleted the file before it.
TEST_F(VaultCommands, APathWithANulIsRefusedAndLeavesTheOtherFileInPlace) {
  using namespace std::string_literals;
  {
    std::ofstream(dir_ / "notes.txt") << "mes notes";
  }
  auto created = call("create_vault", {{"path", (dir_ / "notes.txt").string() + "\0.hxv"s}, {"password", "pw"}});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.message(), "chemin invalide : il contient un caractère nul");
  EXPECT_EQ(read_file(dir_ / "notes.txt"), "mes notes");

  write_cheap_vault("pw");
  unlock();
  Json doc = unlock();
  ASSERT_TRUE(call("save_vault", {{"payload", doc}}).ok());
  const std::string vault = read_file(path_), backup = read_file(dir_ / "office.hxv.bak");
  ASSERT_TRUE(call("lock_vault").ok());
  auto unlocked = call("unlock_vault", {{"path", path_.string() + "\0x.hxv"s}, {"password", "pw"}});
  ASSERT_FALSE(unlocked.ok());
  EXPECT_EQ(unlocked.message(), "chemin invalide : il contient un caractère nul");
  EXPECT_EQ(call("save_vault", {{"payload", doc}}).message(), "la base est verrouillée");
  EXPECT_EQ(read_file(path_), vault);
  EXPECT_EQ(read_file(dir_ / "office.hxv.bak"), backup);
  for (const char* command : {"biometric_status", "biometric_unlock", "biometric_disable"}) {
    auto r = call(command, {{"path", path_.string() + "\0x.hxv"s}});
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.message(), "chemin invalide : il contient un caractère nul") << command;
  }
}

TEST_F(VaultCommands, APathEndingInASeparatorCreatesTheVaultBesideTheFolder) {
  fs::create_directories(dir_ / "office");
  auto created = call("create_vault", {{"path", (dir_ / "office").string() + "/"}, {"password", "pw"}});
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(created.value()["meta"]["name"], "office");
  EXPECT_EQ(read_file(path_).substr(0, 8), "HXVAULT1");
  EXPECT_TRUE(fs::is_empty(dir_ / "office"));
  EXPECT_EQ(call("get_vault_startup").value(), (Json{{"path", path_.string()}, {"exists", true}}));
}

// Saving once replaced the link with a plain file and left the vault it named unchanged, without a backup.
TEST_F(VaultCommands, SavingAVaultOpenedThroughALinkUpdatesTheTargetAndItsBackup) {
  write_cheap_vault("pw");
  const std::string first = read_file(path_);
  fs::create_directories(dir_ / "links");
  const fs::path link = dir_ / "links" / "office.hxv";
  fs::create_symlink(path_, link);
  auto opened = call("unlock_vault", {{"path", link.string()}, {"password", "pw"}});
  ASSERT_TRUE(opened.ok()) << opened.message();
  Json doc = opened.value();
  doc["connections"] = Json::array({connection_json("c1")});
  ASSERT_TRUE(call("save_vault", {{"payload", doc}, {"baseRevision", 0}}).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(dir_ / "office.hxv.bak"), first);
  EXPECT_FALSE(fs::exists(dir_ / "links" / "office.hxv.bak"));
  EXPECT_EQ(on_disk().connections.size(), 1u);
}

// After a lock, none of the vault's secrets may stay readable in the process: the master password
// copy, the key, the connections' passwords and the private keys.
TEST_F(VaultCommands, LockWipesEverySecretTheOpenVaultHeld) {
  write_cheap_vault("master-pw-of-this-test");
  Json doc = unlock("master-pw-of-this-test");
  Json ssh = connection_json("c1"), rdp = connection_json("c2");
  ssh["password"] = "ssh-password-kept-in-the-vault";
  rdp["protocol"] = "rdp";
  rdp["password"] = "rdp-pw";
  doc["connections"] = Json::array({ssh, rdp});
  ASSERT_TRUE(call("save_vault", {{"payload", doc}, {"baseRevision", 0}}).ok());

  struct Held {
    std::string what;
    const void* at;
    std::size_t size;
  };
  std::vector<Held> held;
  {
    auto lock = states_.app->lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE((*lock)->has_value());
    const UnlockedVault& v = ***lock;
    held.push_back({"master password", v.password->c_str(), v.password->size()});
    held.push_back({"key", v.key.data(), v.key.size()});
    for (const auto& c : v.payload.connections) held.push_back({"password of " + c.id, c.password.c_str(), c.password.size()});
    for (const auto& k : v.payload.ssh_keys) held.push_back({"private key " + k.id, k.private_key.c_str(), k.private_key.size()});
  }
  ASSERT_EQ(held.size(), 5u);
  for (const Held& h : held) {
    ASSERT_GT(h.size, 0u) << h.what;
    // Secret storage stays mapped once given back, so it can be looked at after the lock.
    ASSERT_TRUE(test::left_out_of_core_dumps(h.at)) << h.what << " is not in secret storage";
  }
  ASSERT_TRUE(call("lock_vault").ok());
  for (const Held& h : held) {
    const auto* bytes = static_cast<const unsigned char*>(h.at);
    EXPECT_TRUE(std::all_of(bytes, bytes + h.size, [](unsigned char b) { return b == 0; })) << h.what;
  }
}

TEST_F(VaultCommands, SaveKeepsPrivateKeysAndBackup) {
  write_cheap_vault("pw");
  Json doc = unlock();
  ASSERT_EQ(doc["sshKeys"].size(), 1u);
  EXPECT_FALSE(doc["sshKeys"][0].contains("privateKey"));
  doc["connections"] = Json::array({connection_json("c1")});
  auto saved = call("save_vault", {{"payload", doc}, {"baseRevision", 0}});
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(saved.value(), 0);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(fs::exists(dir_ / "office.hxv.bak"));
  const VaultPayload disk = on_disk();
  ASSERT_EQ(disk.ssh_keys.size(), 1u);
  EXPECT_EQ(disk.ssh_keys[0].private_key.str(), std::string(kPrivateMarker) + "1");
  ASSERT_EQ(disk.connections.size(), 1u);
  EXPECT_EQ(disk.connections[0].password.str(), "secret");
}

TEST_F(VaultCommands, StaleSavesMergeAndAnnounceTheMergedVault) {
  write_cheap_vault("pw");
  Json doc = unlock();
  doc["connections"] = Json::array({connection_json("a"), connection_json("b")});
  ASSERT_TRUE(call("save_vault", {{"payload", doc}, {"baseRevision", 0}}).ok());
  // A revision never issued: merged against the current payload with the tombstone union.
  Json other = doc;
  other["connections"] = Json::array({connection_json("a"), connection_json("b"), connection_json("c")});
  auto first = call("save_vault", {{"payload", other}, {"baseRevision", 7}});
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(first.value(), 1);
  // Still based on revision 0 (in the queue): deletes "b"; the deletion holds, "c" stays.
  Json edit = doc;
  edit["connections"] = Json::array({connection_json("a")});
  auto second = call("save_vault", {{"payload", edit}, {"baseRevision", 0}});
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(second.value(), 2);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& [name, payload] : ev) {
    EXPECT_EQ(name, "sync://event");
    EXPECT_EQ(payload["kind"], "applied");
  }
  EXPECT_EQ(ev[0].second["revision"], 1);
  EXPECT_EQ(ev[1].second["revision"], 2);
  std::vector<std::string> ids;
  for (const auto& c : ev[1].second["vault"]["connections"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ev[1].second["vault"]["sshKeys"].size(), 1u);
  const VaultPayload disk = on_disk();
  EXPECT_EQ(disk.connections.size(), 2u);
  EXPECT_EQ(disk.ssh_keys.at(0).private_key.str(), std::string(kPrivateMarker) + "1");
  // The front end adopts revision 2 and saves normally.
  EXPECT_EQ(call("save_vault", {{"payload", ev[1].second["vault"]}, {"baseRevision", 2}}).value(), 2);
}

TEST_F(VaultCommands, HistoryIsCappedAtSixteen) {
  write_cheap_vault("pw");
  Json doc = unlock();
  for (int i = 0; i < 20; ++i) {
    doc["meta"]["name"] = "v" + std::to_string(i);
    auto r = call("save_vault", {{"payload", doc}, {"baseRevision", 1000}});
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.value(), i + 1);
  }
  auto lock = states_.app->lock();
  const VaultHistory& h = (*lock)->value().history;
  EXPECT_EQ(h.revision, 20u);
  ASSERT_EQ(h.superseded.size(), 16u);
  EXPECT_EQ(h.superseded.front().revision, 4u);
  EXPECT_EQ(h.superseded.back().revision, 19u);
}

TEST_F(VaultCommands, FiftyRapidSavesLeaveTheLastOneInTheFile) {
  write_cheap_vault("pw");
  Json doc = unlock();
  std::vector<std::shared_ptr<std::promise<Answer>>> pending;
  for (int i = 0; i < 50; ++i) {
    doc["meta"]["name"] = "save " + std::to_string(i);
    doc["connections"] = Json::array();
    for (int c = 0; c <= i; ++c) doc["connections"].push_back(connection_json("c" + std::to_string(c)));
    auto p = std::make_shared<std::promise<Answer>>();
    pending.push_back(p);
    dispatcher_->invoke(InvokeRequest{"save_vault", {{"payload", doc}, {"baseRevision", 0}}, {}},
                        [p](Answer a) { p->set_value(std::move(a)); });
  }
  for (auto& p : pending) {
    Answer a = p->get_future().get();
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(a.value(), 0);
  }
  const VaultPayload disk = on_disk();
  EXPECT_EQ(disk.meta.name, "save 49");
  EXPECT_EQ(disk.connections.size(), 50u);
  EXPECT_FALSE(fs::exists(dir_ / "office.hxv.tmp"));
}

TEST_F(VaultCommands, PasswordChange) {
  write_cheap_vault("pw");
  unlock();
  EXPECT_EQ(call("change_master_password", {{"currentPassword", "pw"}, {"newPassword", ""}}).message(),
            "le nouveau mot de passe est vide");
  const std::string before = read_file(path_);
  EXPECT_EQ(call("change_master_password", {{"currentPassword", "nope"}, {"newPassword", "new"}}).message(),
            "Mot de passe actuel incorrect");
  EXPECT_EQ(read_file(path_), before);
  auto ok = call("change_master_password", {{"currentPassword", "pw"}, {"newPassword", "nouveau"}});
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok.value(), false);
  auto header = read_vault_image_header(*read_vault_bytes(path_));
  EXPECT_EQ(header->kdf.m_cost_kib, 65536u);
  ASSERT_TRUE(call("lock_vault").ok());
  EXPECT_EQ(call("unlock_vault", {{"path", path_.string()}, {"password", "pw"}}).message(),
            "mot de passe maître invalide ou données corrompues");
  EXPECT_EQ(on_disk("nouveau").ssh_keys.at(0).private_key.str(), std::string(kPrivateMarker) + "1");
}

TEST_F(VaultCommands, NoPrivateKeyInAnyAnswerOrEvent) {
  write_cheap_vault("pw");
  Json doc = unlock();
  doc["connections"] = Json::array({connection_json("a")});
  EXPECT_TRUE(call("save_vault", {{"payload", doc}, {"baseRevision", 0}}).ok());
  EXPECT_TRUE(call("save_vault", {{"payload", doc}, {"baseRevision", 9}}).ok());  // stale: an event
  EXPECT_TRUE(call("save_vault", {{"payload", doc}}).ok());
  EXPECT_TRUE(call("get_vault_startup").ok());
  EXPECT_TRUE(call("lock_vault").ok());
  EXPECT_TRUE(call("unlock_vault", {{"path", path_.string()}, {"password", "pw"}}).ok());
  EXPECT_TRUE(call("change_master_password", {{"currentPassword", "pw"}, {"newPassword", "x"}}).ok());
  EXPECT_TRUE(call("unlock_vault", {{"path", path_.string()}, {"password", "x"}}).ok());
  ASSERT_GE(answers_.size(), 8u);
  ASSERT_FALSE(events().empty());
  for (const auto& a : answers_) EXPECT_EQ(a.find(kPrivateMarker), std::string::npos) << a;
  for (const auto& [name, payload] : events()) EXPECT_EQ(payload.dump().find(kPrivateMarker), std::string::npos);
  // While the vault itself still holds the key.
  EXPECT_EQ(on_disk("x").ssh_keys.at(0).private_key.str(), std::string(kPrivateMarker) + "1");
}

// Counts removals of the shared key credential; nothing else is used by a password change.
struct CountingProvider : KeyCredentialProvider {
  int removed = 0;
  bool is_supported() override { return true; }
  Result<KeyRetrieval> open(std::string_view) override { return KeyRetrieval{}; }
  Result<KeyRetrieval> request_create(std::string_view) override { return KeyRetrieval{}; }
  Status remove(std::string_view) override {
    ++removed;
    return {};
  }
};

TEST_F(VaultCommands, PasswordChangeDropsTheQuickUnlockEntryOfThatVaultOnly) {
  write_cheap_vault("pw");
  unlock();
  BiometricRegistry registry;
  registry.vaults[biometric_registry_key(path_)] = BiometricEntry{"windowsHello", "c", "n", "b"};
  registry.vaults[biometric_registry_key(dir_ / "other.hxv")] = BiometricEntry{"windowsHello", "c", "n", "b"};
  ASSERT_TRUE(save_biometric_registry(app_->app_data_dir(), registry).ok());
  auto provider = std::make_shared<CountingProvider>();
  AppVaultServices services(CommandEnv{states_, runtime_, *app_}, provider);
  VaultCommandConfig cheap;
  cheap.new_kdf = test::cheap_kdf_header;
  auto first = change_master_password(*states_.app, services, "pw", "deux", cheap);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(first.value());
  const auto left = load_biometric_registry(app_->app_data_dir()).registry.vaults;
  EXPECT_FALSE(left.contains(biometric_registry_key(path_)));
  EXPECT_TRUE(left.contains(biometric_registry_key(dir_ / "other.hxv")));
  EXPECT_EQ(provider->removed, 0);  // another vault still uses the key credential
  auto second = change_master_password(*states_.app, services, "deux", "trois", cheap);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value());
}

}  // namespace
}  // namespace hz
