// PuTTY key files: unencrypted versions 2 and 3 decode to the same key as their OpenSSH source;
// encrypted or altered files do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ssh/local_keys.hpp"
#include "ssh/ssh_keys.hpp"
#include "sshd_fixture.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

// Makes real key files with ssh-keygen and puttygen and feeds them to decode_private_key. A source
// pair is written first, to_ppk converts it, and the decoded key is compared by fingerprint with
// the .pub file or expected to fail with a known message. Each test skips unless both tools exist
// at these fixed paths, and works in its own temporary directory.
bool have_tools() { return fs::exists("/usr/bin/puttygen") && fs::exists("/usr/bin/ssh-keygen"); }

// An empty passphrase leaves the output unencrypted. Otherwise it is passed through a side file;
// the stream is a temporary, so that file is closed before puttygen reads it.
bool to_ppk(const std::string& src, const std::string& out, int version, const std::string& passphrase = {}) {
  std::vector<std::string> argv = {"/usr/bin/puttygen", src, "-o", out, "-O", "private", "--ppk-param",
                                   "version=" + std::to_string(version)};
  if (!passphrase.empty()) {
    std::ofstream(out + ".pass") << passphrase;
    argv.push_back("--new-passphrase");
    argv.push_back(out + ".pass");
  }
  return test::run_program(argv) == 0;
}

std::string pub_fingerprint(const std::string& pub) {
  std::string fp;
  EXPECT_TRUE(read_public_key_file(pub, &fp).ok());
  return fp;
}

TEST(PuttyKeysTest, UnencryptedFilesDecodeToTheirSourceKey) {
  if (!have_tools()) GTEST_SKIP() << "needs puttygen and ssh-keygen";
  test::TempDir dir;
  for (const std::string type : {"ed25519", "rsa", "ecdsa"}) {
    const std::string src = (dir.path() / ("id_" + type)).string();
    ASSERT_TRUE(test::make_key_pair(src, type, ""));
    for (int version : {2, 3}) {
      SCOPED_TRACE(type + " v" + std::to_string(version));
      const std::string ppk = src + ".v" + std::to_string(version) + ".ppk";
      ASSERT_TRUE(to_ppk(src, ppk, version));
      auto key = decode_private_key(test::read_text(ppk), nullptr);
      ASSERT_TRUE(key.ok()) << key.message();
      auto fp = ssh_key_fingerprint(key->get());
      ASSERT_TRUE(fp.ok());
      // The .pub file comes from the source pair, not from the PuTTY file, so a wrong decode
      // cannot agree with itself.
      EXPECT_EQ(*fp, pub_fingerprint(src + ".pub"));
    }
  }
}

TEST(PuttyKeysTest, EncryptedOrAlteredFilesFail) {
  if (!have_tools()) GTEST_SKIP() << "needs puttygen and ssh-keygen";
  test::TempDir dir;
  const std::string src = (dir.path() / "id").string();
  ASSERT_TRUE(test::make_key_pair(src, "ed25519", ""));
  const std::string enc = (dir.path() / "enc.ppk").string();
  ASSERT_TRUE(to_ppk(src, enc, 3, "secret words"));
  auto e = decode_private_key(test::read_text(enc), nullptr);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "clé chiffrée, phrase secrète requise");

  const std::string plain = (dir.path() / "plain.ppk").string();
  ASSERT_TRUE(to_ppk(src, plain, 3));
  std::string text = test::read_text(plain);
  // Steps over the nine characters of the label to the first character of the comment. The swap
  // below changes it whatever it was: x becomes y, anything else becomes x.
  const auto at = text.find("Comment: ") + 9;
  text[at] = text[at] == 'x' ? 'y' : 'x';
  // The key data is intact, but the MAC of a PuTTY file also covers the comment, so the decoder
  // must refuse it.
  auto altered = decode_private_key(text, nullptr);
  ASSERT_FALSE(altered.ok());
  EXPECT_NE(altered.message().find("altéré"), std::string::npos);

  // The listing: an unencrypted PuTTY file is readable, an encrypted one is not.
  const fs::path ssh = dir.path() / ".ssh";
  fs::create_directories(ssh);
  fs::copy_file(plain, ssh / "plain.ppk");
  fs::copy_file(enc, ssh / "enc.ppk");
  auto keys = list_local_ssh_keys(ssh);
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].name, "enc.ppk");
  EXPECT_TRUE((*keys)[0].encrypted);
  EXPECT_EQ((*keys)[1].name, "plain.ppk");
  EXPECT_FALSE((*keys)[1].encrypted);
}

}  // namespace
}  // namespace hz
