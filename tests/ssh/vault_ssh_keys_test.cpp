// The vault's key store: generation and import into an open vault, the rollback of a failed
// save, the export files, and logins with the stored keys against a real sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "key_fixtures.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/vault_ssh_keys.hpp"
#include "ssh_test_util.hpp"
#include "vault/vault_commands.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

struct RecordingServices : VaultServices {
  std::vector<std::string> calls;
  std::vector<std::pair<VaultPayload, std::uint64_t>> applied;
  void sync_after_local_change() override { calls.push_back("sync"); }
  void emit_vault_applied(const VaultPayload& p, std::uint64_t r) override {
    calls.push_back("applied");
    applied.emplace_back(p, r);
  }
  void start_inventory_push() override { calls.push_back("inventory"); }
};

class VaultKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    VaultCommandConfig cfg;
    cfg.new_kdf = [] {
      KdfHeader k = new_kdf_header();
      k.m_cost_kib = 64;
      k.t_cost = 1;
      k.p_cost = 1;
      return k;
    };
    vault_path_ = dir_.path() / "vault" / "coffre.hxv";
    fs::create_directories(vault_path_.parent_path());
    auto r = create_vault(state_, no_vault_services(), vault_path_.string(), "maître", cfg);
    ASSERT_TRUE(r.ok()) << r.message();
  }

  Result<nlohmann::json> generate(std::string name, std::string kind, std::string comment) {
    return test::run_on_strand(rt_, ssh_key_generate(state_, services_, rt_.blocking_pool(), std::move(name),
                                                     std::move(kind), std::move(comment)));
  }
  Result<nlohmann::json> import(std::string path, std::optional<std::string> pass, std::string name = {}) {
    return test::run_on_strand(
        rt_, ssh_key_import(state_, services_, rt_.blocking_pool(), std::move(path), std::move(pass), std::move(name)));
  }
  std::vector<VaultSshKey> keys() {
    auto lock = state_.lock();
    return (*lock)->value().payload.ssh_keys;
  }
  std::uint64_t revision() {
    auto lock = state_.lock();
    return (*lock)->value().history.revision;
  }
  // The vault's copy of an answered record, private key included.
  VaultSshKey stored(const nlohmann::json& answer) {
    for (auto& k : keys())
      if (k.id == answer.at("id").get<std::string>()) return k;
    ADD_FAILURE() << "key not stored";
    return {};
  }

  Runtime rt_{2, 4};
  test::TempDir dir_{"hz-vaultkeys"};
  fs::path vault_path_;
  AppState state_;
  RecordingServices services_;
};

TEST_F(VaultKeys, GeneratedKeysAreCompleteRecordsAndTheAnswerHasNoPrivateKey) {
  auto ed = generate("  ", "ed25519", "Clé de test é");
  ASSERT_TRUE(ed.ok()) << ed.message();
  EXPECT_EQ((*ed)["name"], "Clé SSH");
  EXPECT_EQ((*ed)["algorithm"], "ssh-ed25519");
  EXPECT_EQ((*ed)["comment"], "Cl__de_test");
  EXPECT_EQ((*ed)["privateKey"], "");
  EXPECT_EQ((*ed)["createdAt"], (*ed)["modifiedAt"]);
  EXPECT_TRUE((*ed)["createdAt"].get<std::string>().ends_with("+00:00"));
  const std::string line = (*ed)["publicKey"];
  EXPECT_TRUE(line.starts_with("ssh-ed25519 ") && line.ends_with(" Cl__de_test")) << line;
  EXPECT_EQ((*ed)["fingerprint"], test::openssh_fingerprint(line));
  const auto key = stored(*ed);
  EXPECT_TRUE(key.private_key.view().starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));

  auto bare = generate("Sans commentaire", "ed25519", "");
  ASSERT_TRUE(bare.ok());
  const std::string bare_line = (*bare)["publicKey"];
  EXPECT_EQ(std::count(bare_line.begin(), bare_line.end(), ' '), 1) << bare_line;
  for (const std::string kind : {"RSA", "dsa", "Ed25519", ""}) {
    auto r = generate("x", kind, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Type de clé non pris en charge");
  }
  EXPECT_EQ(keys().size(), 2u);
}

TEST_F(VaultKeys, StoringRaisesTheRevisionOnceAndSendsOneAppliedVaultWithoutPrivateKeys) {
  const auto before = revision();
  services_.calls.clear();
  auto r = generate("Serveur", "ed25519", "c");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"applied", "sync", "inventory"}));
  ASSERT_EQ(services_.applied.size(), 1u);
  EXPECT_EQ(services_.applied[0].second, before + 1);
  ASSERT_EQ(services_.applied[0].first.ssh_keys.size(), 1u);
  EXPECT_TRUE(services_.applied[0].first.ssh_keys[0].private_key.empty());
  // The file holds the key: a fresh unlock finds it with its private key.
  AppState reopened;
  ASSERT_TRUE(unlock_vault(reopened, no_vault_services(), vault_path_.string(), "maître").ok());
  auto lock = reopened.lock();
  ASSERT_EQ((*lock)->value().payload.ssh_keys.size(), 1u);
  EXPECT_FALSE((*lock)->value().payload.ssh_keys[0].private_key.empty());
}

TEST_F(VaultKeys, FailedVaultWriteLeavesRevisionAndKeysUnchanged) {
  ASSERT_TRUE(generate("un", "ed25519", "").ok());
  const auto keys_before = keys();
  const auto revision_before = revision();
  services_.calls.clear();
  // The save's temporary file cannot be made (a folder is in its place; read-only folders do not stop root).
  fs::create_directories(vault_path_.string() + ".tmp");
  if (::geteuid() != 0) fs::permissions(vault_path_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = generate("deux", "ed25519", "");
  fs::permissions(vault_path_.parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("erreur d'entrée/sortie : ", 0), 0u) << r.message();
  EXPECT_EQ(keys(), keys_before);
  EXPECT_EQ(revision(), revision_before);
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(VaultKeys, LockedVaultAnswersAfterTheKeyIsMade) {
  ASSERT_TRUE(lock_vault(state_, no_vault_services()).ok());
  auto r = generate("x", "ed25519", "");
  EXPECT_EQ(r.message(), "la base est verrouillée");
  EXPECT_EQ(ssh_key_export(state_, "x", dir_.path()).message(), "la base est verrouillée");
}

TEST_F(VaultKeys, ImportOfEveryFormatMatchesOpensshAndRefusesWithThePassphraseTexts) {
  if (!test::key_tools_available()) GTEST_SKIP() << "needs ssh-keygen, openssl and puttygen";
  const auto fixtures = test::make_key_fixtures(dir_.path().string());
  ASSERT_GE(fixtures.size(), 30u);
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto r = import(f.path, f.passphrase.empty() ? std::nullopt : std::optional<std::string>(f.passphrase));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(test::key_line_fields((*r)["publicKey"]), f.public_line);
    EXPECT_EQ((*r)["fingerprint"], f.fingerprint);
    EXPECT_EQ((*r)["privateKey"], "");
    EXPECT_EQ((*r)["name"], fs::path(f.path).filename().string());
    // Stored without encryption, in a form OpenSSH reads.
    const auto key = stored(*r);
    EXPECT_NE(key.private_key.view().find("-----BEGIN OPENSSH PRIVATE KEY-----"), std::string::npos);
    const fs::path out = dir_.path() / "stored";
    fs::remove(out);
    std::ofstream(out) << key.private_key.view();
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::openssh_public_line(out.string()), f.public_line);
    if (f.passphrase.empty()) continue;
    EXPECT_EQ(import(f.path, std::string("pas la bonne")).message(), "Clé illisible ou phrase de passe incorrecte");
    EXPECT_EQ(import(f.path, std::nullopt).message(), "Clé illisible ou protégée par une phrase de passe");
    EXPECT_EQ(import(f.path, std::string()).message(), "Clé illisible ou protégée par une phrase de passe");
  }
}

TEST_F(VaultKeys, ImportNamesAndCommentsAndFileErrors) {
  if (!test::key_tools_available()) GTEST_SKIP() << "needs ssh-keygen";
  const fs::path id = dir_.path() / "id_ed25519";
  ASSERT_TRUE(test::make_key_pair(id.string(), "ed25519", ""));
  auto own = import(id.string(), std::nullopt, "   ");
  ASSERT_TRUE(own.ok()) << own.message();
  EXPECT_EQ((*own)["name"], "id_ed25519");
  EXPECT_EQ((*own)["comment"], "test_ed25519");
  // No comment of its own: the name (sanitized) becomes the comment.
  const fs::path bare = dir_.path() / "bare";
  ASSERT_EQ(test::run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", bare.string()}),
            0);
  auto named = import(bare.string(), std::nullopt, " Ma clé ");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ((*named)["name"], "Ma clé");
  EXPECT_EQ((*named)["comment"], "Ma_cl");

  EXPECT_EQ(import((dir_.path() / "absent").string(), std::nullopt).message(),
            "Lecture du fichier impossible : No such file or directory");
  std::ofstream(dir_.path() / "latin1") << "\xe9t\xe9";
  EXPECT_EQ(import((dir_.path() / "latin1").string(), std::nullopt).message().rfind("Lecture du fichier impossible : ", 0),
            0u);
  std::ofstream(dir_.path() / "note") << "pas une clé";
  EXPECT_EQ(import((dir_.path() / "note").string(), std::nullopt).message(),
            "Clé illisible ou protégée par une phrase de passe");
}

TEST(KeyFileNames, SlugAndSeries) {
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"Serveur Web (prod)", "halvex_serveur-web-prod"}, {"!!!", "halvex_key"},   {"", "halvex_key"},
      {"a_b--c", "halvex_a_b-c"},                        {"Clé été", "halvex_cl-t"}, {"--x--", "halvex_x"},
  };
  for (const auto& [name, base] : slugs) EXPECT_EQ(key_file_base_name(name), base) << name;

  test::TempDir dir;
  const fs::path d = dir.path();
  auto first = free_key_file_name("halvex_key", d);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, d / "halvex_key");
  EXPECT_EQ(first->second, d / "halvex_key.pub");
  std::ofstream(d / "halvex_key.pub") << "leftover";  // a lone .pub takes the name too
  fs::create_symlink(d / "nowhere", d / "halvex_key-2");  // a dangling link is not free
  auto next = free_key_file_name("halvex_key", d);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->first, d / "halvex_key-3");
  for (int i = 3; i <= 99; ++i) std::ofstream(d / ("halvex_key-" + std::to_string(i)));
  EXPECT_FALSE(free_key_file_name("halvex_key", d));
}

TEST_F(VaultKeys, ExportWritesA0600KeyAndItsPublicLineIntoANewSshFolder) {
  auto r = generate("Serveur Web (prod)", "ed25519", "web");
  ASSERT_TRUE(r.ok());
  const fs::path profile = dir_.path() / "profil";
  fs::create_directories(profile);
  const std::string id = (*r)["id"];
  const ::mode_t old_mask = ::umask(022);
  auto path = ssh_key_export(state_, id, profile);
  auto again = ssh_key_export(state_, id, profile);
  ::umask(old_mask);
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_EQ(*path, (profile / ".ssh" / "halvex_serveur-web-prod").string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (profile / ".ssh" / "halvex_serveur-web-prod-2").string());
  struct stat st {};
  ASSERT_EQ(::stat((profile / ".ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((*path + ".pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(test::read_text(*path), stored(*r).private_key.str());
  EXPECT_EQ(test::read_text(*path + ".pub"), (*r)["publicKey"].get<std::string>() + "\n");

  EXPECT_EQ(ssh_key_export(state_, "inconnue", profile).message(), "Clé introuvable dans le coffre");
  const fs::path no_parent = dir_.path() / "absent" / "profil";
  EXPECT_EQ(ssh_key_export(state_, id, no_parent).message().rfind("Création de ~/.ssh impossible : ", 0), 0u);
}

class VaultKeysLogin : public VaultKeys {
 protected:
  void SetUp() override {
    if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
    VaultKeys::SetUp();
    auto u = test::TestUser::create();
    ASSERT_TRUE(u.ok()) << u.message();
    user_ = std::move(u).value();
    auto s = test::SshdServer::start();
    ASSERT_TRUE(s.ok()) << s.message();
    server_ = std::move(s).value();
  }
  Status login(SshCredential credential) {
    SshTarget t{"127.0.0.1", user_->name(), std::move(credential), server_->port()};
    SshClientHandler handler(known_);
    auto c = test::run_on_strand(rt_, connect_ssh_target(t, handler, nullptr, rt_.resolver()));
    if (!c) return c.error();
    return {};
  }
  KnownHostKeys known_{dir_.path() / "known.json"};
  std::unique_ptr<test::TestUser> user_;
  std::unique_ptr<test::SshdServer> server_;
};

TEST_F(VaultKeysLogin, GeneratedKeysOfEachKindLogIn) {
  for (const std::string kind : {"ed25519", "rsa"}) {
    SCOPED_TRACE(kind);
    auto r = generate("clé " + kind, kind, "login");
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_TRUE(server_->authorize_key(user_->name(), (*r)["publicKey"]).ok());
    auto st = login(SshPrivateKeyText{stored(*r).private_key});
    EXPECT_TRUE(st.ok()) << st.message();
  }
}

TEST_F(VaultKeysLogin, ImportedKeysAndPuttyV3KeyTextLogIn) {
  if (!test::key_tools_available()) GTEST_SKIP() << "needs ssh-keygen, openssl and puttygen";
  const auto fixtures = test::make_key_fixtures(dir_.path().string());
  for (const auto& f : fixtures) {
    if (f.name != "openssh rsa -N" && f.name != "PKCS#1 RSA DEK-Info" && f.name != "PuTTY v3 ecdsa encrypted" &&
        f.name != "SEC1 EC")
      continue;
    SCOPED_TRACE(f.name);
    auto r = import(f.path, f.passphrase.empty() ? std::nullopt : std::optional<std::string>(f.passphrase));
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_TRUE(server_->authorize_key(user_->name(), (*r)["publicKey"]).ok());
    auto st = login(SshPrivateKeyText{stored(*r).private_key});
    EXPECT_TRUE(st.ok()) << st.message();
  }
  // A PuTTY v3 file pasted as a connection's key text, and an encrypted one as its key file.
  for (const std::string type : {"ed25519", "rsa"}) {
    SCOPED_TRACE(type);
    const std::string src = dir_.path().string() + "/openssh_" + type;
    ASSERT_TRUE(server_->authorize_key(user_->name(), test::read_text(src + ".pub")).ok());
    const std::string v3 = dir_.path().string() + "/putty_" + type + "_v3.ppk";
    ASSERT_TRUE(test::read_text(v3).starts_with("PuTTY-User-Key-File-3: "));
    auto text = login(SshPrivateKeyText{SecretString(test::read_text(v3))});
    EXPECT_TRUE(text.ok()) << text.message();
    auto file = login(SshKeyFile{dir_.path().string() + "/putty_" + type + "_v3_enc.ppk",
                                 SecretString("phrase de passe ünicode")});
    EXPECT_TRUE(file.ok()) << file.message();
  }
}

TEST_F(VaultKeysLogin, ExportedFileLogsInWithOpensshClient) {
  auto r = generate("Export", "ed25519", "export");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(server_->authorize_key(user_->name(), (*r)["publicKey"]).ok());
  const fs::path profile = dir_.path() / "home";
  fs::create_directories(profile);
  auto path = ssh_key_export(state_, (*r)["id"].get<std::string>(), profile);
  ASSERT_TRUE(path.ok()) << path.message();
  std::string out;
  const int rc = test::run_program({"/usr/bin/ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                    "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                    "IdentitiesOnly=yes", "-o", "ConnectTimeout=10", "-i", *path, "-p",
                                    std::to_string(server_->port()), user_->name() + "@127.0.0.1", "echo exported-ok"},
                                   {}, &out);
  EXPECT_EQ(rc, 0) << server_->log();
  EXPECT_NE(out.find("exported-ok"), std::string::npos);
}

}  // namespace
}  // namespace hz
