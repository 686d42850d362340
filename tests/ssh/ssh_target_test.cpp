// Credential choice and target look-up over fake vaults; nothing here touches the network.
#include <gtest/gtest.h>

#include "ssh/ssh_target.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

constexpr const char* kPem = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";

struct CredentialCase {
  const char* name;
  std::optional<std::string> auth_method, key_id, key_path;
  std::string password;
  // expected: kind 0 password, 1 key text, 2 key file, 3 none; or an error text
  int kind;
  std::string error;
  std::string value;  // password / key text / path
  std::optional<std::string> passphrase;
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class CredentialTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(CredentialTest, Choice) {
  const auto& p = GetParam();
  Connection c;
  c.auth_method = p.auth_method;
  c.key_id = p.key_id;
  c.key_path = p.key_path;
  c.password = SecretString(p.password);
  VaultSshKey k;
  k.id = "k1";
  k.private_key = SecretString("VAULT KEY TEXT");
  auto r = choose_ssh_credential(c, {k});
  if (!p.error.empty()) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), p.error);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_EQ(static_cast<int>(r->index()), p.kind);
  if (auto* pw = std::get_if<SshPassword>(&*r)) {
    EXPECT_EQ(pw->password.str(), p.value);
  }
  if (auto* t = std::get_if<SshPrivateKeyText>(&*r)) {
    EXPECT_EQ(t->text.str(), p.value);
  }
  if (auto* f = std::get_if<SshKeyFile>(&*r)) {
    EXPECT_EQ(f->path, p.value);
    EXPECT_EQ(f->passphrase.has_value(), p.passphrase.has_value());
    if (f->passphrase && p.passphrase) {
      EXPECT_EQ(f->passphrase->str(), *p.passphrase);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CredentialTest,
    ::testing::Values(
        CredentialCase{"PlainPassword", std::nullopt, std::nullopt, std::nullopt, " pw ", 0, "", " pw ", {}},
        CredentialCase{"BlankPassword", std::nullopt, std::nullopt, std::nullopt, " \t\u00a0", 3, "", "", {}},
        CredentialCase{"PemInPasswordField", std::nullopt, std::nullopt, std::nullopt, std::string("  ") + kPem, 1, "",
                       std::string("  ") + kPem, {}},
        CredentialCase{"CertificateIsAPassword", std::nullopt, std::nullopt, std::nullopt,
                       "-----BEGIN CERTIFICATE-----\nAAAA\n", 0, "", "-----BEGIN CERTIFICATE-----\nAAAA\n", {}},
        CredentialCase{"PuttyInPasswordField", std::nullopt, std::nullopt, std::nullopt, "PuTTY-User-Key-File-3: x", 1,
                       "", "PuTTY-User-Key-File-3: x", {}},
        CredentialCase{"CapitalKeyIsNotKey", "Key", std::nullopt, std::string("/k"), "pw", 0, "", "pw", {}},
        CredentialCase{"VaultKeyWinsOverPath", "key", std::string("k1"), std::string("/k"), "pw", 1, "",
                       "VAULT KEY TEXT", {}},
        CredentialCase{"DeletedVaultKey", "key", std::string("gone"), std::string("/k"), "", 0,
                       "Clé SSH introuvable dans le coffre (supprimée ?)", "", {}},
        CredentialCase{"EmptyKeyIdBlankPath", "key", std::string(""), std::string("   "), "pw", 0,
                       "Aucune clé sélectionnée pour cette connexion", "", {}},
        CredentialCase{"NoKeyPath", "key", std::nullopt, std::nullopt, "pw", 0,
                       "Aucune clé sélectionnée pour cette connexion", "", {}},
        CredentialCase{"KeyFileWithPassphrase", "key", std::nullopt, std::string(" /k "), " pass ", 2, "", " /k ",
                       std::string(" pass ")},
        CredentialCase{"KeyFileBlankPassphrase", "key", std::nullopt, std::string("/k"), "  ", 2, "", "/k",
                       std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshTargetTest, LookUp) {
  AppState state;
  auto locked = resolve_ssh_target(state, "c1");
  EXPECT_EQ(locked.message(), "la base est verrouillée");
  {
    auto l = state.lock();
    **l = UnlockedVault{};
    Connection c;
    c.id = "c1";
    c.host = " host ";
    c.port = 2222;
    c.username = " bob ";
    c.password = SecretString("pw");
    (**l)->payload.connections.push_back(c);
    c.id = "big";
    c.port = 70000;
    c.password = SecretString("");  // unusable too: the port is checked first
    (**l)->payload.connections.push_back(c);
    c.id = "c1";  // a later duplicate is never taken
    c.host = "other";
    (**l)->payload.connections.push_back(c);
  }
  auto t = resolve_ssh_target(state, "c1");
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_EQ(t->host, " host ");
  EXPECT_EQ(t->username, " bob ");
  EXPECT_EQ(t->port, 2222);
  EXPECT_TRUE(ssh_credential_guard(*t).ok());
  EXPECT_EQ(resolve_ssh_target(state, "big").message(), "port invalide");
  EXPECT_EQ(resolve_ssh_target(state, "C1").message(), "connexion introuvable dans la base");

  SshTarget blank{"h", "  ", SshPassword{SecretString("x")}, 22};
  EXPECT_EQ(ssh_credential_guard(blank).message(), "Aucun identifiant — renseignez la fiche");
  SshTarget none{"h", "bob", SshNoCredential{}, 22};
  EXPECT_EQ(ssh_credential_guard(none).message(), "Aucun identifiant — renseignez la fiche");
}

}  // namespace
}  // namespace hz
