// Listing of local key files: which files are listed, their fields from the ".pub", the order.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/text.hpp"
#include "ssh/local_keys.hpp"
#include "sshd_fixture.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string keygen_fingerprint(const fs::path& pub) {
  std::string out;
  test::run_program({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()}, {}, &out);
  auto b = out.find("SHA256:");
  return out.substr(b, out.find(' ', b) - b);
}

TEST(LocalKeysTest, ListsPrivateKeysWithTheirCompanions) {
  if (!fs::exists("/usr/bin/ssh-keygen")) GTEST_SKIP() << "needs ssh-keygen";
  test::TempDir dir;
  const fs::path ssh = dir.path() / ".ssh";
  fs::create_directories(ssh);
  ASSERT_TRUE(test::make_key_pair((ssh / "id_ed25519").string(), "ed25519", ""));
  ASSERT_TRUE(test::make_key_pair((ssh / "B_key").string(), "ecdsa", ""));
  fs::remove(ssh / "B_key.pub");
  ASSERT_TRUE(test::make_key_pair((ssh / "a_key").string(), "ed25519", "secret"));
  ASSERT_TRUE(test::make_key_pair((ssh / "pem_rsa").string(), "rsa", "", true));
  // Only the base64 token in the companion.
  {
    std::string pub = test::read_text((ssh / "pem_rsa.pub").string());
    write(ssh / "pem_rsa.pub", pub.substr(pub.find(' ') + 1, pub.find(' ', pub.find(' ') + 1) - pub.find(' ') - 1));
  }
  const std::string key_text = test::read_text((ssh / "id_ed25519").string());
  write(ssh / "Config", key_text);                 // examined like any other name
  write(ssh / "padded", "\n\n   " + key_text);     // armour after blank lines and spaces
  write(ssh / "damaged", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  for (const char* skipped : {"config", "known_hosts", "known_hosts.old", "authorized_keys", "authorized_keys2",
                              "extra.pub"})
    write(ssh / skipped, key_text);
  write(ssh / "notes.txt", "not a key\n");
  write(ssh / "cert", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  write(ssh / "latin1", "-----BEGIN PRIVATE KEY-----\n\xff\xfe\n-----END PRIVATE KEY-----\n");
  fs::create_directories(ssh / "folder_key");

  auto keys = list_local_ssh_keys(ssh);
  ASSERT_TRUE(keys.ok()) << keys.message();
  std::vector<std::string> names;
  for (auto& k : *keys) names.push_back(k.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a_key", "B_key", "Config", "damaged", "id_ed25519", "padded", "pem_rsa"}));

  auto find = [&](const std::string& n) {
    for (auto& k : *keys)
      if (k.name == n) return k;
    return LocalSshKey{};
  };
  const auto ed = find("id_ed25519");
  EXPECT_EQ(ed.path, (ssh / "id_ed25519").string());
  EXPECT_EQ(ed.key_type, "ssh-ed25519");
  EXPECT_EQ(ed.comment, "test ed25519");
  EXPECT_EQ(ed.fingerprint, keygen_fingerprint(ssh / "id_ed25519.pub"));
  EXPECT_FALSE(ed.encrypted);
  EXPECT_EQ(ed.to_json(), nlohmann::json({{"name", "id_ed25519"}, {"path", ed.path}, {"keyType", "ssh-ed25519"},
                                          {"fingerprint", *ed.fingerprint}, {"encrypted", false},
                                          {"comment", "test ed25519"}}));

  const auto b = find("B_key");
  EXPECT_FALSE(b.key_type || b.fingerprint || b.comment);
  EXPECT_EQ(b.to_json().size(), 3u);
  EXPECT_TRUE(find("a_key").encrypted);
  EXPECT_TRUE(find("damaged").encrypted);
  EXPECT_FALSE(find("padded").encrypted);
  const auto pem = find("pem_rsa");
  EXPECT_FALSE(pem.encrypted);
  ASSERT_TRUE(pem.fingerprint.has_value());
  EXPECT_EQ(pem.key_type->substr(0, 4), "AAAA") << "the only token is the type";
  EXPECT_FALSE(pem.comment.has_value());

  auto none = list_local_ssh_keys(dir.path() / "missing");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

const std::string kKeyText = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

std::vector<std::string> names_of(const std::vector<LocalSshKey>& keys) {
  std::vector<std::string> names;
  for (auto& k : keys) names.push_back(k.name);
  return names;
}

TEST(LocalKeysTest, SortsByTheFullUnicodeLowerCase) {
  test::TempDir dir;
  // In each pair of the answer the upper-case name sorts before its neighbour byte by byte, or
  // after a whole other script ("ẞ" is U+1E9E, "ß" in lower case).
  for (const char* n : {"Ωmega", "αlpha", "Бeta", "аbc", "ẞ2", "ß1", "ÉTÉ", "école"}) write(dir.path() / n, kKeyText);
  auto keys = list_local_ssh_keys(dir.path());
  ASSERT_TRUE(keys.ok()) << keys.message();
  EXPECT_EQ(names_of(*keys), (std::vector<std::string>{"ß1", "ẞ2", "école", "ÉTÉ", "αlpha", "Ωmega", "аbc", "Бeta"}));
}

TEST(LocalKeysTest, CompanionTokensAreSplitOnUnicodeWhiteSpace) {
  if (!fs::exists("/usr/bin/ssh-keygen")) GTEST_SKIP() << "needs ssh-keygen";
  test::TempDir dir;
  ASSERT_TRUE(test::make_key_pair((dir.path() / "k").string(), "ed25519", ""));
  const fs::path pub = dir.path() / "k.pub";
  const std::string fp = keygen_fingerprint(pub);
  const std::string original = test::read_text(pub.string());
  const auto t = split_ascii_whitespace(original);
  ASSERT_GE(t.size(), 2u);
  // No-break space, ideographic space and a line separator between the tokens.
  write(pub, std::string(t[0]) + "\u00a0" + std::string(t[1]) + "\u3000laptop\u2028de\u00a0Zoé\n");
  auto keys = list_local_ssh_keys(dir.path());
  ASSERT_TRUE(keys.ok()) << keys.message();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ(keys->front().key_type, "ssh-ed25519");
  EXPECT_EQ(keys->front().comment, "laptop de Zoé");
  EXPECT_EQ(keys->front().fingerprint, fp);
}

// The second read of the folder fails once, as a damaged entry does.
int g_reads = 0;
dirent* read_with_one_failure(DIR* d) {
  if (++g_reads == 2) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(d);
}
dirent* read_always_failing(DIR*) {
  errno = EIO;
  return nullptr;
}

TEST(LocalKeysTest, AnEntryThatCannotBeReadIsSkippedNotTheRestOfTheFolder) {
  test::TempDir dir;
  for (const char* n : {"a_key", "b_key", "c_key", "d_key"}) write(dir.path() / n, kKeyText);
  g_reads = 0;
  auto keys = list_local_ssh_keys(dir.path(), read_with_one_failure);
  ASSERT_TRUE(keys.ok()) << keys.message();
  // ".", ".." and four keys: the failed read cost at most one of them.
  EXPECT_GE(keys->size(), 3u);
  EXPECT_GT(g_reads, 6);
  auto broken = list_local_ssh_keys(dir.path(), read_always_failing);
  ASSERT_TRUE(broken.ok()) << "a folder that keeps failing ends the listing, not the command";
  EXPECT_TRUE(broken->empty());
}

}  // namespace
}  // namespace hz
