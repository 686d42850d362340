// The format against an implementation written apart (Python with Debian's argon2 and cryptography
// modules), and the file's survival of a saving process killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/encoding.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"
#include "support/files.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

const std::string kPython = "/usr/bin/python3";
const std::string kScript = std::string(HZ_SOURCE_DIR) + "/tests/vault/interop/vault_interop.py";

using test::read_file;

VaultPayload sample_payload(int connections, std::string name = "interop é") {
  VaultPayload p = new_vault_payload(std::move(name), "2026-03-04T05:06:07.123+00:00");
  for (int i = 0; i < connections; ++i) {
    Connection c;
    c.id = "conn-" + std::to_string(i);
    c.name = "serveur " + std::to_string(i);
    c.host = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    c.port = 22;
    c.protocol = ConnectionProtocol::Ssh;
    c.username = "admin";
    c.password = SecretString("mot de passe " + std::to_string(i));
    c.tags = {"prod", "é\t\"quoted\""};
    c.created_at = c.modified_at = "2026-01-01T00:00:00.000Z";
    p.connections.push_back(std::move(c));
  }
  VaultSshKey k;
  k.id = "k";
  k.name = "cle";
  k.algorithm = "ed25519";
  k.public_key = "ssh-ed25519 AAAA";
  k.fingerprint = "SHA256:abc";
  k.private_key = SecretString("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
  k.created_at = k.modified_at = "2026-01-01T00:00:00.000Z";
  p.ssh_keys.push_back(std::move(k));
  return p;
}

class VaultFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-vaultio-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static bool python_ready() {
    return std::system((kPython + " -c 'import argon2, cryptography' >/dev/null 2>&1").c_str()) == 0;
  }
  fs::path dir_;
};

TEST_F(VaultFileOnDisk, PythonOpensWhatWeWriteAtTheRealCosts) {
  if (!python_ready()) GTEST_SKIP() << "python3-argon2 or python3-cryptography missing";
  const fs::path vault = dir_ / "ours.hxv";
  const KdfHeader kdf = new_kdf_header();
  auto key = derive_vault_key("mot de passe maître", *base64_decode(kdf.salt_b64), kdf);
  ASSERT_TRUE(key.ok());
  const VaultPayload payload = sample_payload(20);
  ASSERT_TRUE(write_vault_file(vault, payload, kdf, *key).ok());
  const fs::path out = dir_ / "out.json";
  const std::string cmd = kPython + " " + kScript + " read " + vault.string() + " 'mot de passe maître' > " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(read_file(out), write_vault_payload(payload));
}

TEST_F(VaultFileOnDisk, WeOpenWhatPythonWrites) {
  if (!python_ready()) GTEST_SKIP() << "python3-argon2 or python3-cryptography missing";
  const VaultPayload payload = sample_payload(5, "écrit par python");
  const fs::path in = dir_ / "in.json", vault = dir_ / "theirs.hxv";
  std::ofstream(in, std::ios::binary) << write_vault_payload(payload);
  for (const char* costs : {"64 1 1", "256 2 4"}) {
    const std::string cmd = kPython + " " + kScript + " write " + vault.string() + " 'pw é' " + costs + " < " + in.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto opened = open_vault_file(vault, "pw é");
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(opened->payload, payload);
    EXPECT_FALSE(open_vault_file(vault, "pw e").ok());
  }
}

// Reading with the password: every header fault is reported before (and instead of) the derivation.
TEST_F(VaultFileOnDisk, PasswordReadChecksTheHeaderBeforeDeriving) {
  KdfHeader good = new_kdf_header();
  good.m_cost_kib = 64;
  good.t_cost = 1;
  good.p_cost = 1;
  auto key = derive_vault_key("pw", *base64_decode(good.salt_b64), good);
  const fs::path vault = dir_ / "v.hxv";
  ASSERT_TRUE(write_vault_file(vault, sample_payload(1), good, *key).ok());
  auto image = *read_vault_bytes(vault);
  const std::uint32_t n = image[10] | image[11] << 8 | image[12] << 16 | image[13] << 24;
  const std::vector<std::uint8_t> sealed(image.begin() + 14 + n, image.end());
  const auto original = read_vault_image_header(image);
  auto with_header = [&](const KdfHeader& kdf, std::string nonce) {
    const std::string h = write_vault_header(VaultHeader{kdf, "aes-256-gcm", std::move(nonce)});
    std::vector<std::uint8_t> b(image.begin(), image.begin() + 10);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(h.size() >> (8 * k)));
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), sealed.begin(), sealed.end());
    std::ofstream(vault, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                   static_cast<std::streamsize>(b.size()));
  };
  KdfHeader huge = good;
  huge.m_cost_kib = 4294967295u;
  huge.t_cost = 4294967295u;
  KdfHeader tiny = good;
  tiny.m_cost_kib = 4;
  KdfHeader no_salt = good;
  no_salt.salt_b64 = "";
  KdfHeader unpadded_salt = huge;
  unpadded_salt.salt_b64 = good.salt_b64.substr(0, 22);
  KdfHeader other_algo = good;
  other_algo.algo = "";
  struct Case {
    KdfHeader kdf;
    std::string nonce;
    std::string text;
  };
  const std::vector<Case> cases = {
      {huge, "AAAA", "en-tête corrompu : taille de nonce invalide"},
      {unpadded_salt, original->nonce_b64, "en-tête corrompu : Invalid padding"},
      {huge, original->nonce_b64, "erreur cryptographique : memory cost is too large"},
      {tiny, original->nonce_b64, "erreur cryptographique : memory cost is too small"},
      {no_salt, original->nonce_b64, "erreur cryptographique : salt is too short"},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    with_header(c.kdf, c.nonce);
    auto r = open_vault_file(vault, "pw");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.text);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  with_header(other_algo, original->nonce_b64);  // the algo text is never consulted
  EXPECT_TRUE(open_vault_file(vault, "pw").ok());
  EXPECT_EQ(open_vault_file(vault, "faux").message(), "mot de passe maître invalide ou données corrompues");
}

// A process killed with SIGKILL at any moment of a save leaves a file that opens, old or new.
TEST_F(VaultFileOnDisk, KilledSaverNeverLeavesABrokenFile) {
  KdfHeader kdf = new_kdf_header();
  kdf.m_cost_kib = 64;
  kdf.t_cost = 1;
  kdf.p_cost = 1;
  auto key = derive_vault_key("pw", *base64_decode(kdf.salt_b64), kdf);
  ASSERT_TRUE(key.ok());
  const fs::path vault = dir_ / "crash.hxv";
  const VaultPayload a = sample_payload(300, "A"), b = sample_payload(301, "B");
  ASSERT_TRUE(write_vault_file(vault, a, kdf, *key).ok());
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(200, 20000);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (unsigned i = 0;; ++i) (void)write_vault_file(vault, i % 2 ? a : b, kdf, *key);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));  // the random moment of the kill
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    auto opened = open_vault_file(vault, "pw");
    ASSERT_TRUE(opened.ok()) << "round " << round << ": " << opened.message();
    const std::string& name = opened->payload.meta.name;
    ASSERT_TRUE(name == "A" || name == "B") << name;
    (name == "A" ? saw_a : saw_b)++;
    EXPECT_EQ(opened->payload, name == "A" ? a : b);
  }
  RecordProperty("rounds_old_new", std::to_string(saw_a) + "/" + std::to_string(saw_b));
}

}  // namespace
}  // namespace hz
