// The key commands on servers against a real sshd with throw-away accounts: what deploy makes of
// ~/.ssh, that the key then logs in and no longer does once removed, the other lines kept, the
// listing against the vault, refused bodies, servers without a POSIX shell, a folder that cannot
// be written under dash and bash, and a server that never stops talking.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "ssh/connection_turns.hpp"
#include "ssh/keys/private_key.hpp"
#include "ssh/ssh_key_scripts.hpp"
#include "ssh/ssh_key_line.hpp"
#include "ssh/ssh_keys.hpp"
#include "ssh/ssh_remote_keys.hpp"
#include "ssh_test_util.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
  return test::run_on_strand(rt, std::move(task));
}

void write_owned(const fs::path& p, const std::string& text, const std::string& user) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  const passwd* pw = ::getpwnam(user.c_str());
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(::chown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

void make_owned_dir(const fs::path& p, const std::string& user, fs::perms mode) {
  fs::create_directories(p);
  const passwd* pw = ::getpwnam(user.c_str());
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(::chown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
  fs::permissions(p, mode);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A login shell that hands the scripts' "sh" to bash, where a failed redirection ends with 1.
constexpr const char* kBashForSh =
    "#!/bin/sh\n"
    "if [ \"$1\" = -c ] && [ \"$2\" = sh ]; then exec /bin/bash; fi\n"
    "exec /bin/sh \"$@\"\n";

class RemoteKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::sshd_fixture_available() || !fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "needs root, sshd and ssh";
    fs::permissions(shells_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    bash_shell_ = shells_.path() / "bash-for-sh";
    std::ofstream(bash_shell_) << kBashForSh;
    fs::permissions(bash_shell_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (auto* slot : {&user_, &forced_, &endless_, &no_pubkey_}) {
      auto u = test::TestUser::create("hzk");
      ASSERT_TRUE(u.ok()) << u.message();
      *slot = std::move(u).value();
    }
    auto b = test::TestUser::create("hzb", bash_shell_.string());
    ASSERT_TRUE(b.ok()) << b.message();
    bash_user_ = std::move(b).value();

    test::SshdOptions o;
    // The accounts' own files, as on a real server.
    o.extra_options = {"AuthorizedKeysFile=.ssh/authorized_keys"};
    o.config_tail = "Match User " + forced_->name() + "\n  ForceCommand echo \"% Invalid input detected\"\n" +
                    "Match User " + endless_->name() + "\n  ForceCommand yes HALVEX_\n" + "Match User " +
                    no_pubkey_->name() + "\n  PubkeyAuthentication no\n";
    auto s = test::SshdServer::start(o);
    ASSERT_TRUE(s.ok()) << s.message();
    server_ = std::move(s).value();

    key_path_ = (dir_.path() / "id_ed25519").string();
    ASSERT_TRUE(test::make_key_pair(key_path_, "ed25519", ""));
    fs::permissions(key_path_, fs::perms::owner_read | fs::perms::owner_write);
    VaultSshKey k;
    k.id = "k1";
    k.name = "Poste";
    k.algorithm = "ssh-ed25519";
    k.public_key = test::read_text(key_path_ + ".pub");
    while (!k.public_key.empty() && k.public_key.back() == '\n') k.public_key.pop_back();
    k.comment = "test ed25519";
    k.private_key = SecretString(test::read_text(key_path_));
    key_ = k;
    {
      auto l = state_.lock();
      **l = UnlockedVault{};
      (**l)->payload.ssh_keys.push_back(k);
    }
    for (const auto* u : {&user_, &forced_, &endless_, &no_pubkey_, &bash_user_}) add_connection((*u)->name(), **u);
  }

  void add_connection(const std::string& id, const test::TestUser& u) {
    Connection c;
    c.id = id;
    c.host = "127.0.0.1";
    c.port = server_->port();
    c.username = u.name();
    c.password = SecretString(u.password());
    (**state_.lock())->payload.connections.push_back(std::move(c));
  }

  std::string key_body() const { return *normalize_public_key_line(key_.public_key); }

  bool ssh_login_with_key(const test::TestUser& u) {
    return test::run_program({"/usr/bin/ssh", "-F", "/dev/null", "-i", key_path_, "-o", "BatchMode=yes", "-o",
                              "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o",
                              "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-p",
                              std::to_string(server_->port()), u.name() + "@127.0.0.1", "true"}) == 0;
  }

  Result<nlohmann::json> deploy(const test::TestUser& u, const std::string& key_id = "k1") {
    return run(rt_, ssh_key_deploy(rt_, state_, u.name(), key_id, &known_));
  }
  Result<nlohmann::json> list(const test::TestUser& u) {
    return run(rt_, ssh_key_list_remote(rt_, state_, u.name(), &known_));
  }
  Result<bool> remove(const test::TestUser& u, const std::string& body) {
    return run(rt_, ssh_key_remove_remote(rt_, state_, u.name(), body, &known_));
  }

  Runtime rt_{4, 4};
  AppState state_;
  test::TempDir dir_{"hz-remote-keys"};
  test::TempDir shells_{"hz-remote-shells"};
  KnownHostKeys known_{dir_.path() / "known.json"};
  fs::path bash_shell_;
  std::unique_ptr<test::TestUser> user_, forced_, endless_, no_pubkey_, bash_user_;
  std::unique_ptr<test::SshdServer> server_;
  std::string key_path_;
  VaultSshKey key_;
};

TEST_F(RemoteKeysTest, DeployMakesThePrivateFolderAndFileAndTheKeyLogsIn) {
  ASSERT_FALSE(fs::exists(user_->home() / ".ssh"));
  EXPECT_FALSE(ssh_login_with_key(*user_));
  auto r = deploy(*user_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, (nlohmann::json{{"added", true}, {"verified", true}}));
  const fs::path file = user_->home() / ".ssh" / "authorized_keys";
  EXPECT_EQ(mode_of(user_->home() / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(test::read_text(file.string()), key_body() + " test_ed25519\n");
  EXPECT_TRUE(ssh_login_with_key(*user_));

  auto again = deploy(*user_);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, (nlohmann::json{{"added", false}, {"verified", true}}));
  EXPECT_EQ(test::read_text(file.string()), key_body() + " test_ed25519\n");
}

TEST_F(RemoteKeysTest, RemoveEndsTheKeysLoginAndKeepsEveryOtherLine) {
  const fs::path ssh = user_->home() / ".ssh";
  make_owned_dir(ssh, user_->name(), fs::perms::owner_all);
  const std::string other =
      "from=\"10.0.0.1\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMQb69VH5rsc/pRZ2Q8chWm3ZIZAW4rFshIZ7gd/270J autre clé";
  const std::string before = "# administrateur\n" + other + "\nssh-foo AAAAnotbase64AAAA=AAA x";  // no final line feed
  write_owned(ssh / "authorized_keys", before, user_->name());

  auto r = deploy(*user_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ((*r)["added"], true);
  EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), before + "\n" + key_body() + " test_ed25519\n");
  EXPECT_TRUE(ssh_login_with_key(*user_));

  auto listed = list(*user_);
  ASSERT_TRUE(listed.ok()) << listed.message();
  ASSERT_EQ(listed->size(), 3u) << listed->dump();
  EXPECT_EQ((*listed)[0]["body"], *normalize_public_key_line(other.substr(other.find("ssh-"))));
  EXPECT_EQ((*listed)[0]["comment"], "autre clé");
  EXPECT_FALSE((*listed)[0].contains("vaultKeyId"));
  EXPECT_FALSE((*listed)[1].contains("fingerprint"));
  EXPECT_EQ((*listed)[2]["vaultKeyId"], "k1");
  EXPECT_EQ((*listed)[2]["usedByConnection"], false);
  EXPECT_EQ((*listed)[2]["comment"], "test_ed25519");
  std::string fp;
  ASSERT_TRUE(read_public_key_file(key_path_ + ".pub", &fp).ok());
  EXPECT_EQ((*listed)[2]["fingerprint"], fp);

  auto removed = remove(*user_, (*listed)[2]["body"]);
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), before + "\n");
  EXPECT_FALSE(ssh_login_with_key(*user_));
  EXPECT_EQ(std::distance(fs::directory_iterator(ssh), fs::directory_iterator()), 1);  // no copy left behind

  auto absent = remove(*user_, key_body());
  ASSERT_TRUE(absent.ok()) << absent.message();
  EXPECT_FALSE(*absent);
}

TEST_F(RemoteKeysTest, RemovingFromAnAccountWithoutTheFileAnswersFalse) {
  auto r = remove(*user_, key_body());
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(*r);
  auto listed = list(*user_);
  ASSERT_TRUE(listed.ok()) << listed.message();
  EXPECT_EQ(*listed, nlohmann::json::array());
}

TEST_F(RemoteKeysTest, TheRsaPrefixOfEveryKeyIsRefusedBeforeAnyConnection) {
  const fs::path ssh = user_->home() / ".ssh";
  make_owned_dir(ssh, user_->name(), fs::perms::owner_all);
  const std::string rsa =
      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQDarC+VIZE09zybTR5psfUwDt7vfbNkT64DrrODLJBjVxlHY6dsjOKtGqlCB8vV5nlFcSRNShvi"
      "p9bij/UBPde6pyX7pf9gNTwkGnFaa8p9OqRyht+DoZsJJem2xB3wbx3JSqVe3qpHX42bt9hBrfDU6gJGtk0MPPPShuebVFCAEQ== moi\n";
  write_owned(ssh / "authorized_keys", rsa, user_->name());
  EXPECT_EQ(remove(*user_, "ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB").message(), "Clé publique invalide");
  EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), rsa);

  {
    auto l = state_.lock();
    VaultSshKey prefix = key_;
    prefix.id = "prefix";
    prefix.public_key = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB prefixe";
    (**l)->payload.ssh_keys.push_back(prefix);
  }
  EXPECT_EQ(deploy(*user_, "prefix").message(), "Clé publique invalide");
  EXPECT_EQ(deploy(*user_, "nope").message(), "Clé introuvable dans le coffre");
  EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), rsa);
}

TEST_F(RemoteKeysTest, ACommentedOutCopyDoesNotCountAsPresent) {
  const fs::path ssh = user_->home() / ".ssh";
  make_owned_dir(ssh, user_->name(), fs::perms::owner_all);
  const std::string disabled = "  # " + key_body() + " desactivee\n";
  write_owned(ssh / "authorized_keys", disabled, user_->name());
  auto r = deploy(*user_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ((*r)["added"], true);
  EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), disabled + key_body() + " test_ed25519\n");
}

TEST_F(RemoteKeysTest, AFailedVerificationIsReportedWithoutFailingTheDeploy) {
  auto r = deploy(*no_pubkey_);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, (nlohmann::json{{"added", true}, {"verified", false}, {"verifyError", "Authentification refusée"}}));
}

TEST_F(RemoteKeysTest, AServerWithoutAPosixShellGetsTheNoShellText) {
  EXPECT_EQ(deploy(*forced_).message(), kNoPosixShellText);
  EXPECT_EQ(list(*forced_).message(), kNoPosixShellText);
  EXPECT_EQ(remove(*forced_, key_body()).message(), kNoPosixShellText);
}

TEST_F(RemoteKeysTest, EndlessOutputIsCutOffAtTheCap) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list(*endless_).message(), kNoPosixShellText);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // well before the 30 s deadline
}

// Under bash a redirection that cannot create the copy ends with 1, as "no line left" does.
TEST_F(RemoteKeysTest, AFolderThatCannotBeWrittenLeavesTheFileAsItWasUnderDashAndBash) {
  for (const auto* u : {&user_, &bash_user_}) {
    const fs::path ssh = (*u)->home() / ".ssh";
    make_owned_dir(ssh, (*u)->name(), fs::perms::owner_all);
    const std::string content = key_body() + " moi\n" + key_body() + " encore\n";
    write_owned(ssh / "authorized_keys", content, (*u)->name());
    fs::permissions(ssh, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(remove(**u, key_body()).message(), "Modification de ~/.ssh/authorized_keys impossible sur le serveur")
        << (*u)->name();
    EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), content) << (*u)->name();
    EXPECT_EQ(std::distance(fs::directory_iterator(ssh), fs::directory_iterator()), 1) << (*u)->name();
    fs::permissions(ssh, fs::perms::owner_all);
    auto removed = remove(**u, key_body());
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_TRUE(*removed);
    EXPECT_EQ(test::read_text((ssh / "authorized_keys").string()), "");
  }
}

}  // namespace
}  // namespace hz
