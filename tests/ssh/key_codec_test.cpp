// The key codec against the tools that write key files: every format reads to the key OpenSSH
// sees, our written form is one OpenSSH reads back, and crafted work factors are refused at once.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/encoding.hpp"
#include "key_fixtures.hpp"
#include "ssh/key_comment.hpp"
#include "ssh/keys/bcrypt_pbkdf.hpp"
#include "ssh/keys/key_generation.hpp"
#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/private_key_reader.hpp"
#include "ssh/keys/ssh_wire.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

// Gives a view over the characters without copying them, so the text must outlive the span. The
// callers below pass literals, which do.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The output length is taken from the array, here 32 bytes, and it affects the derived bytes, so
// the vector holds for this length only. Zero rounds must be reported as a failure.
TEST(BcryptPbkdf, GivesTheKnownVector) {
  std::uint8_t out[32];
  ASSERT_TRUE(bcrypt_pbkdf(bytes("password"), bytes("salt"), 4, out));
  EXPECT_EQ(hex_encode(out), "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
  EXPECT_FALSE(bcrypt_pbkdf(bytes("password"), bytes("salt"), 0, out));
}

// The fixture files are made once and shared by all tests of the suite. Tests must leave them
// unchanged and write only under other names in the directory.
class KeyFiles : public ::testing::Test {
 protected:
  // When a tool is missing this returns early and leaves the directory pointer null. SetUp then
  // skips each test before its body can use that pointer.
  static void SetUpTestSuite() {
    if (!test::key_tools_available()) return;
    dir_ = new test::TempDir("hz-keyfiles");
    fixtures_ = test::make_key_fixtures(dir_->path().string());
  }
  // Deleting a null pointer does nothing, so this also holds after an early return from the setup.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!test::key_tools_available()) GTEST_SKIP() << "needs ssh-keygen, openssl and puttygen";
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline std::vector<test::KeyFixture> fixtures_;
};

TEST_F(KeyFiles, EveryFormatReadsToTheKeyOpensshSees) {
  // Guards the loop: with an empty or shortened fixture list it would pass without having checked
  // much.
  ASSERT_GE(fixtures_.size(), 30u);
  for (const auto& f : fixtures_) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.public_line.empty() || f.fingerprint.empty());
    const SecretString pass(f.passphrase);
    // A null passphrase means that none was given, which differs from an empty one, so unencrypted
    // fixtures pass null.
    auto key = read_private_key(test::read_text(f.path), f.passphrase.empty() ? nullptr : &pass);
    ASSERT_TRUE(key.ok()) << key.message();
    EXPECT_EQ(test::key_line_fields(public_key_line(*key)), f.public_line);
    EXPECT_EQ(public_key_fingerprint(*key), f.fingerprint);
    // The remaining checks concern encrypted files only: both a wrong passphrase and a missing one
    // must fail.
    if (f.passphrase.empty()) continue;
    const SecretString wrong("pas la bonne");
    EXPECT_FALSE(read_private_key(test::read_text(f.path), &wrong).ok());
    EXPECT_FALSE(read_private_key(test::read_text(f.path), nullptr).ok());
  }
}

TEST_F(KeyFiles, WrittenFormIsReadBackByOpensshAndByUs) {
  for (const auto& f : fixtures_) {
    SCOPED_TRACE(f.name);
    const SecretString pass(f.passphrase);
    auto key = read_private_key(test::read_text(f.path), f.passphrase.empty() ? nullptr : &pass);
    ASSERT_TRUE(key.ok()) << key.message();
    // A comment outside ASCII shows that its UTF-8 bytes survive both our reader and ssh-keygen.
    key->comment = "écrit par nous";
    const SecretString text = write_openssh_private_key(*key);
    // Armour: begin line, base64 in lines of 70, end line, each with a line feed.
    ASSERT_TRUE(text.view().starts_with(std::string(kOpensshBegin) + "\n"));
    ASSERT_TRUE(text.view().ends_with(std::string(kOpensshEnd) + "\n"));
    // Cuts off the begin line with its line feed, then the end line with its own. What stays is
    // the base64, whose last line still ends in a line feed, as the loop expects.
    std::string body(text.view().substr(kOpensshBegin.size() + 1));
    body.resize(body.size() - kOpensshEnd.size() - 1);
    for (std::size_t i = 0; i < body.size();) {
      const auto nl = body.find('\n', i);
      ASSERT_NE(nl, std::string::npos);
      // Each line but the last must be exactly 70 characters long; the last may be shorter.
      if (nl + 1 < body.size()) {
        EXPECT_EQ(nl - i, 70u);
      }
      EXPECT_LE(nl - i, 70u);
      i = nl + 1;
    }
    const fs::path out = dir_->path() / "written";
    fs::remove(out);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ssh-keygen opens the file. The permissions must be narrowed first as well, because
    // ssh-keygen refuses a private key that others can read.
    std::ofstream(out) << text.view();
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
    std::string seen;
    ASSERT_EQ(test::run_program({"/usr/bin/ssh-keygen", "-y", "-f", out.string()}, {}, &seen), 0);
    EXPECT_EQ(test::key_line_fields(seen), f.public_line);
    EXPECT_NE(seen.find("écrit par nous"), std::string::npos);

    // No passphrase is needed here even for fixtures that had one, since the written form is
    // unencrypted.
    auto again = read_private_key(text.view(), nullptr);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again->public_blob, key->public_blob);
    EXPECT_EQ(again->private_fields, key->private_fields);
    EXPECT_EQ(again->comment, key->comment);
  }
}

TEST(KeyWriter, SectionHasEqualCheckWordsAndCountingPadding) {
  auto key = generate_ed25519_key();
  ASSERT_TRUE(key.ok());
  // Lengths 0 to 7 cover every remainder modulo 8. An Ed25519 section takes 131 bytes plus the
  // comment: an empty one needs 5 bytes of padding, "abcde" makes 136 and needs none, and "abcdef"
  // makes 137 and needs 7.
  for (const std::string comment : {"", "a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg"}) {
    key->comment = comment;
    const SecretString text = write_openssh_private_key(*key);
    std::string b64;
    for (char c : text.view().substr(kOpensshBegin.size(), text.size() - kOpensshBegin.size() - kOpensshEnd.size() - 1))
      if (c != '\n') b64.push_back(c);
    auto raw = base64_decode(b64);
    ASSERT_TRUE(raw.ok());
    // Skips the 15 bytes of magic, "openssh-key-v1" and its zero byte. Then come cipher, kdf, kdf
    // options, key count, public blob and private section, and they must be read in this order.
    SshWireReader r(std::span<const std::uint8_t>(*raw).subspan(15));
    EXPECT_EQ(r.text(), "none");
    EXPECT_EQ(r.text(), "none");
    EXPECT_TRUE(r.string().empty());
    EXPECT_EQ(r.u32(), 1u);
    r.string();
    const auto section = r.string();
    ASSERT_TRUE(r.ok() && r.at_end());
    ASSERT_EQ(section.size() % 8, 0u);
    SshWireReader s(section);
    // The two check words are random but equal; a reader compares them to tell whether decryption
    // worked.
    EXPECT_EQ(s.u32(), s.u32());
    EXPECT_EQ(s.text(), "ssh-ed25519");
    s.string();
    s.string();
    EXPECT_EQ(s.text(), comment);
    const auto pad = s.rest();
    EXPECT_LT(pad.size(), 8u);
    // Padding counts up from 1, so five bytes read 01 02 03 04 05.
    for (std::size_t i = 0; i < pad.size(); ++i) EXPECT_EQ(pad[i], i + 1);
  }
}

// Replaces the u32 at offset of the decoded OpenSSH body and re-armours.
std::string patch_openssh(const std::string& text, std::size_t offset_from_kdf, std::uint32_t value) {
  const auto b = text.find(kOpensshBegin) + kOpensshBegin.size();
  const auto e = text.find(kOpensshEnd);
  std::string b64;
  for (char c : text.substr(b, e - b))
    if (c != '\n') b64.push_back(c);
  auto raw = base64_decode(b64);
  std::vector<std::uint8_t> v = *raw;
  // magic, cipher, kdf name, then the options string: u32 len, u32 salt len, salt, u32 rounds.
  SshWireReader r(v);
  r.bytes(15);
  r.string();
  r.string();
  // The reader has just passed the kdf name, so the bytes consumed so far give the position of the
  // options string's length field. The caller's offset counts from there.
  const std::size_t options_at = v.size() - r.remaining();
  const std::size_t at = options_at + offset_from_kdf;
  // Wire integers are big-endian, so the highest byte goes first. The length does not change, and
  // no other length field needs an update.
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  const std::string out = base64_encode(std::span<const std::uint8_t>(v));
  std::string t = std::string(kOpensshBegin) + "\n";
  for (std::size_t i = 0; i < out.size(); i += 70) t += out.substr(i, 70) + "\n";
  return t + std::string(kOpensshEnd) + "\n";
}

// Builds an encrypted PKCS#8 file with the given PBKDF2 count. The count is cast to int, so it
// must not exceed 2147483647.
std::string crafted_pkcs8(std::uint64_t iterations) {
  unsigned char salt[16] = {1};
  X509_ALGOR* alg = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), static_cast<int>(iterations), salt, sizeof salt, nullptr,
                                      NID_hmacWithSHA256);
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* slot = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  // The two pointers refer to parts inside the signature object, which keeps ownership. That is
  // why the algorithm is copied into its slot and the separate one freed.
  X509_SIG_getm(sig, &slot, &digest);
  X509_ALGOR_copy(slot, alg);
  X509_ALGOR_free(alg);
  const unsigned char junk[32] = {};
  ASN1_OCTET_STRING_set(digest, junk, sizeof junk);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8(bio, sig);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own memory, so the text must be copied before the BIO is
  // freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  X509_SIG_free(sig);
  return out;
}

TEST_F(KeyFiles, CraftedWorkFactorsAreRefusedAtOnce) {
  const SecretString pass("phrase de passe ünicode");
  std::vector<std::pair<std::string, std::string>> crafted;
  const std::string enc = test::read_text(dir_->path().string() + "/openssh_ed25519_enc");
  // Options: u32 length, u32 salt length (16), salt, u32 rounds.
  crafted.emplace_back("bcrypt rounds", patch_openssh(enc, 4 + 4 + 16, 0xFFFFFFFFu));
  std::string ppk = test::read_text(dir_->path().string() + "/putty_ed25519_v3_enc.ppk");
  // Takes the text by value and returns the changed copy, so each case starts from the unaltered
  // file. The named line must exist.
  auto set_line = [](std::string text, const std::string& name, const std::string& value) {
    const auto at = text.find(name + ": ");
    const auto end = text.find('\n', at);
    return text.replace(at, end - at, name + ": " + value);
  };
  crafted.emplace_back("Argon2 memory", set_line(ppk, "Argon2-Memory", "4194304"));
  crafted.emplace_back("Argon2 passes", set_line(ppk, "Argon2-Passes", "4000000000"));
  crafted.emplace_back("Argon2 lanes", set_line(ppk, "Argon2-Parallelism", "100000"));
  // Raises both factors at once, so that their product is what weighs: 1048576 * 900 = 943718400.
  crafted.emplace_back("Argon2 memory times passes", set_line(set_line(ppk, "Argon2-Memory", "1048576"),
                                                              "Argon2-Passes", "900"));
  crafted.emplace_back("PBKDF2 iterations", crafted_pkcs8(2000000000));
  for (const auto& [name, text] : crafted) {
    SCOPED_TRACE(name);
    // Failure alone proves little, as an altered file would also fail after a full key derivation.
    // The time limit, which spans both reads, shows that the cost is refused before the derivation
    // starts.
    const auto start = std::chrono::steady_clock::now();
    auto with = read_private_key(text, &pass);
    auto without = read_private_key(text, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(with.ok());
    EXPECT_FALSE(without.ok());
  }
}

TEST(KeyComment, IsReducedToTheSafeSet) {
  // Other characters become one underscore each, even é with its two bytes, and underscores at the
  // ends are trimmed. The last row fixes the order: é becomes the 64th character, the cut drops
  // the b, and only then is the trailing underscore trimmed, leaving 63.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user@host", "user@host"},
      {"  clé de test  ", "cl__de_test"},
      {"___x___", "x"},
      {"", ""},
      {"é", ""},
      {"a+b-c.d_e", "a+b-c.d_e"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + "éb", std::string(63, 'a')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_key_comment(in), out) << in;
}

TEST(KeyGeneration, MakesKeysOfBothKinds) {
  auto ed = generate_ed25519_key();
  ASSERT_TRUE(ed.ok());
  EXPECT_EQ(ed->algorithm, "ssh-ed25519");
  auto other = generate_ed25519_key();
  // Two keys made in a row must differ, which would catch a generator with fixed output.
  EXPECT_NE(ed->public_blob, other->public_blob);
  auto rsa = generate_rsa_key(4096);
  ASSERT_TRUE(rsa.ok()) << rsa.message();
  EXPECT_EQ(rsa->algorithm, "ssh-rsa");
  // e = 65537, then a 4096-bit n (513 bytes with the sign byte).
  SshWireReader r(rsa->public_blob);
  r.text();
  // In an ssh-rsa blob the exponent comes before the modulus. The reader returns numbers without
  // the sign byte, so 4096 bits give 512 bytes.
  const auto e = r.mpint();
  EXPECT_EQ(hex_encode(e), "010001");
  EXPECT_EQ(r.mpint().size(), 512u);
}

}  // namespace
}  // namespace hz
