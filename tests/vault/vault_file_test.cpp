// The vault file format: byte layout, header reader, failure texts, key derivation bounds, atomic replacement.
#include "vault/vault_file.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/encoding.hpp"
#include "vault/kdf.hpp"
#include "support/files.hpp"
#include "vault/vault_file_document.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Cheap parameters: these tests are about the format, not about the cost.
KdfHeader cheap_kdf() {
  KdfHeader k;
  k.m_cost_kib = 64;
  k.t_cost = 1;
  k.p_cost = 1;
  k.salt_b64 = "AAECAwQFBgcICQoLDA0ODw==";
  return k;
}

SecretBytes key_of(std::string_view password, const KdfHeader& k) {
  auto salt = base64_decode(k.salt_b64);
  auto key = derive_vault_key(password, *salt, k);
  EXPECT_TRUE(key.ok()) << key.message();
  return key.ok() ? key.value() : SecretBytes(32);
}

Bytes image_of(std::string_view magic, std::uint16_t version, std::string_view header, const Bytes& sealed,
               std::optional<std::uint32_t> length = std::nullopt) {
  Bytes b(magic.begin(), magic.end());
  b.push_back(static_cast<std::uint8_t>(version));
  b.push_back(static_cast<std::uint8_t>(version >> 8));
  const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(header.size()));
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
  b.insert(b.end(), header.begin(), header.end());
  b.insert(b.end(), sealed.begin(), sealed.end());
  return b;
}

std::string header_json(const KdfHeader& k, std::string_view cipher, std::string_view nonce) {
  return write_vault_header(VaultHeader{k, std::string(cipher), std::string(nonce)});
}

// AES-256-GCM done with OpenSSL directly, to build sealed contents the program would never write.
Bytes gcm(const SecretBytes& key, const Bytes& nonce, const Bytes& plain) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 16);
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(c, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, out.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

using test::read_file;

TEST(VaultFileFormat, ImageLayoutHeaderAndGzipBytes) {
  const KdfHeader k = cheap_kdf();
  const SecretBytes key = key_of("pw", k);
  auto image = seal_vault_text(R"({"meta":{}})", k, key);
  ASSERT_TRUE(image.ok()) << image.message();
  const Bytes& b = image.value();
  ASSERT_GT(b.size(), 14u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "HXVAULT1");
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[9], 0);
  const std::uint32_t n = b[10] | b[11] << 8 | b[12] << 16 | b[13] << 24;
  const std::string header(b.begin() + 14, b.begin() + 14 + n);
  auto h = parse_vault_header(header);
  ASSERT_TRUE(h.ok()) << h.message();
  EXPECT_EQ(header, R"({"kdf":{"algo":"argon2id","m_cost_kib":64,"t_cost":1,"p_cost":1,"salt_b64":"AAECAwQFBgcICQoLDA0ODw=="},"cipher":"aes-256-gcm","nonce_b64":")" +
                        h->nonce_b64 + "\"}");
  EXPECT_EQ(h->nonce_b64.size(), 16u);

  auto gz = gzip_compress(R"({"meta":{}})");
  ASSERT_TRUE(gz.ok());
  const Bytes fixed{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
  EXPECT_EQ(Bytes(gz->begin(), gz->begin() + 10), fixed);
  // Sealed content is the gzip stream plus the tag.
  EXPECT_EQ(b.size() - 14 - n, gz->size() + 16);

  auto back = open_vault_text(b, key);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back.value(), R"({"meta":{}})");
}

TEST(VaultFileFormat, EverySealDrawsAFreshNonceAndKeepsTheKdf) {
  const KdfHeader k = cheap_kdf();
  const SecretBytes key = key_of("pw", k);
  auto a = seal_vault_text("{}", k, key), b = seal_vault_text("{}", k, key);
  ASSERT_TRUE(a.ok() && b.ok());
  auto ha = read_vault_image_header(a.value()), hb = read_vault_image_header(b.value());
  ASSERT_TRUE(ha.ok() && hb.ok());
  EXPECT_NE(ha->nonce_b64, hb->nonce_b64);
  EXPECT_EQ(ha->kdf, hb->kdf);
  const std::size_t start = a->size() - 16 - 23;  // the sealed parts differ entirely
  EXPECT_NE(Bytes(a->begin() + static_cast<long>(start), a->end()), Bytes(b->begin() + static_cast<long>(start), b->end()));
}

TEST(VaultFileFormat, ReadFailuresGiveTheirExactTexts) {
  const KdfHeader k = cheap_kdf();
  const SecretBytes key = key_of("pw", k);
  const Bytes nonce(12, 7);
  const std::string nonce_b64 = base64_encode(nonce);
  auto gz = gzip_compress("{}");
  const Bytes good_sealed = gcm(key, nonce, *gz);
  const std::string good_header = header_json(k, "aes-256-gcm", nonce_b64);
  Bytes flipped = good_sealed;
  flipped[3] ^= 0x01;
  Bytes not_gzip = gcm(key, nonce, Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  Bytes bad_deflate_plain = *gz;
  bad_deflate_plain[10] = 0xff;  // first deflate block header: reserved block type
  Bytes bad_crc_plain = *gz;
  bad_crc_plain[bad_crc_plain.size() - 6] ^= 0x55;
  const SecretBytes other_key = key_of("autre", k);

  struct Case {
    const char* what;
    Bytes image;
    std::string text;
  };
  const Bytes thirteen(13, 'H');
  const std::vector<Case> cases = {
      {"13 bytes", thirteen, "fichier tronqué ou corrompu"},
      {"14 bytes, empty header", image_of("HXVAULT1", 1, "", {}),
       "en-tête corrompu : EOF while parsing a value at line 1 column 0"},
      {"bad magic", image_of("HXVAULT2", 1, good_header, good_sealed),
       "le fichier n'est pas une base Halvex (signature invalide)"},
      {"version 2", image_of("HXVAULT1", 2, good_header, good_sealed), "version de base non prise en charge : 2"},
      {"header longer than the file", image_of("HXVAULT1", 1, good_header, {}, 5000), "fichier tronqué ou corrompu"},
      {"cipher in capitals", image_of("HXVAULT1", 1, header_json(k, "AES-256-GCM", nonce_b64), good_sealed),
       "en-tête corrompu : chiffrement inconnu : AES-256-GCM"},
      {"nonce of 16 bytes", image_of("HXVAULT1", 1, header_json(k, "aes-256-gcm", base64_encode(Bytes(16, 1))), good_sealed),
       "en-tête corrompu : taille de nonce invalide"},
      {"nonce without padding", image_of("HXVAULT1", 1, header_json(k, "aes-256-gcm", "AAAAAAAAAAAAAAA"), good_sealed),
       "en-tête corrompu : Invalid padding"},
      {"flipped byte", image_of("HXVAULT1", 1, good_header, flipped), "mot de passe maître invalide ou données corrompues"},
      {"sealed content under 16 bytes", image_of("HXVAULT1", 1, good_header, Bytes(15, 0)),
       "mot de passe maître invalide ou données corrompues"},
      {"not a gzip stream", image_of("HXVAULT1", 1, good_header, not_gzip), "erreur d'entrée/sortie : invalid gzip header"},
      {"corrupt deflate data", image_of("HXVAULT1", 1, good_header, gcm(key, nonce, bad_deflate_plain)),
       "erreur d'entrée/sortie : corrupt deflate stream"},
      {"checksum mismatch", image_of("HXVAULT1", 1, good_header, gcm(key, nonce, bad_crc_plain)),
       "erreur d'entrée/sortie : corrupt gzip stream does not have a matching checksum"},
  };
  for (const auto& c : cases) {
    auto r = open_vault_text(c.image, key);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.message(), c.text) << c.what;
  }
  auto wrong = open_vault_text(image_of("HXVAULT1", 1, good_header, good_sealed), other_key);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, VaultErrorKind::WrongPasswordOrCorrupt);
  EXPECT_EQ(wrong.message(), "mot de passe maître invalide ou données corrompues");
  EXPECT_TRUE(open_vault_text(image_of("HXVAULT1", 1, good_header, good_sealed), key).ok());
}

TEST(VaultFileHeader, ReaderMessagesCarryThePosition) {
  const std::string kdf = R"({"algo":"argon2id","m_cost_kib":64,"t_cost":1,"p_cost":1,"salt_b64":"AAAA"})";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"kdf":{"algo":"a","m_cost_kib":1,"t_cost":1,"salt_b64":""},"cipher":"c","nonce_b64":"n"})",
       "missing field `p_cost` at line 1 column 59"},
      {R"({"kdf":)" + kdf + R"(,"cipher":"c"})", "missing field `nonce_b64` at line 1 column 96"},
      {R"({"kdf":)" + kdf + R"(,"cipher":"c","nonce_b64":"n"} x)", "trailing characters at line 1 column 114"},
      {R"({"cipher":"c","cipher":"d"})", "duplicate field `cipher` at line 1 column 22"},
      {R"({"cipher":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"cipher":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"kdf":"x"})", "invalid type: string \"x\", expected struct KdfHeader at line 1 column 10"},
      {R"([1,2])", "invalid type: sequence, expected struct VaultHeader at line 1 column 0"},
      {R"({"kdf":{"m_cost_kib":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"kdf":{"m_cost_kib":4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {R"({"kdf":{"t_cost":2.5}})", "invalid type: floating point `2.5`, expected u32 at line 1 column 20"},
      {R"({"kdf":{"t_cost":2e1}})", "invalid type: floating point `20.0`, expected u32 at line 1 column 20"},
      {R"({"kdf":{"t_cost":true}})", "invalid type: boolean `true`, expected u32 at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto r = parse_vault_header(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.message) << c.text;
  }
  // Any key order, unknown keys of any shape skipped, u32 limits accepted.
  auto ok = parse_vault_header(
      R"( {"nonce_b64":"n","extra":{"a":[1,{"b":null}],"c":"\u00e9"},"cipher":"c",)"
      R"("kdf":{"salt_b64":"s","p_cost":4294967295,"x":-1.5e3,"t_cost":0,"m_cost_kib":7,"algo":""}} )");
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->kdf.p_cost, 4294967295u);
  // Numbers no double can hold are skipped too when their member is unknown, refused where a cost is read.
  const std::string digits(600, '7');
  for (const std::string& unknown : {std::string("1e400"), "-" + digits, "[" + digits + ",-1e400]"}) {
    auto skipped = parse_vault_header(R"({"x":)" + unknown + R"(,"kdf":{"y":)" + unknown +
                                      R"(,"algo":"","m_cost_kib":8,"t_cost":1,"p_cost":1,"salt_b64":""},"cipher":"c","nonce_b64":"n"})");
    EXPECT_TRUE(skipped.ok()) << unknown << ": " << skipped.message();
  }
  EXPECT_EQ(parse_vault_header(R"({"kdf":{"t_cost":1e400}})").message(), "number out of range at line 1 column 22");
  EXPECT_EQ(ok->kdf.algo, "");
  EXPECT_EQ(ok->cipher, "c");
}

TEST(VaultFileHeader, Base64DecoderMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"AAAAAAAAAAAAAAAAAAAAAA", "Invalid padding"},          // 16 bytes without "=="
      {"AAAAAAAAAAAAAAAAAAAAAA=", "Invalid padding"},         // one "=" short
      {"AAAAAA===", "Invalid symbol 61, offset 6."},
      {"AAAAA", "Invalid input length: 5"},
      {"AA AA", "Invalid symbol 32, offset 2."},
      {"AAA*", "Invalid symbol 42, offset 3."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"A=AA", "Invalid symbol 61, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = decode_header_base64(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.message) << c.text;
  }
  EXPECT_EQ(decode_header_base64("").value(), Bytes{});
  EXPECT_EQ(decode_header_base64("AQ==").value(), Bytes{1});
  EXPECT_EQ(decode_header_base64("AQI=").value(), (Bytes{1, 2}));
  EXPECT_EQ(decode_header_base64("AQID").value(), (Bytes{1, 2, 3}));
  EXPECT_EQ(decode_header_base64("AAECAwQFBgcICQoLDA0ODw==").value().size(), 16u);
}

TEST(VaultKeyDerivation, ArgonLimitsAndCostCeilingsAreRefusedBeforeDeriving) {
  const Bytes salt(16, 3);
  struct Case {
    std::uint32_t m, t, p;
    std::size_t salt_size;
    std::string text;
  };
  const std::vector<Case> cases = {
      {4, 1, 1, 16, "erreur cryptographique : memory cost is too small"},
      {16, 1, 4, 16, "erreur cryptographique : memory cost is too small"},
      {64, 0, 1, 16, "erreur cryptographique : time cost is too small"},
      {64, 1, 0, 16, "erreur cryptographique : not enough threads"},
      {64, 1, 1, 0, "erreur cryptographique : salt is too short"},
      {64, 1, 1, 7, "erreur cryptographique : salt is too short"},
      // Damaged or hostile headers: refused at once instead of allocating terabytes or running for days.
      {4294967295u, 1, 1, 16, "erreur cryptographique : memory cost is too large"},
      {(1u << 20) + 1, 1, 1, 16, "erreur cryptographique : memory cost is too large"},
      {64, 65, 1, 16, "erreur cryptographique : time cost is too large"},
      {4294967295u, 4294967295u, 1, 16, "erreur cryptographique : memory cost is too large"},
      {1024, 1, 65, 16, "erreur cryptographique : too many threads"},
      {1u << 20, 1, 16777216, 16, "erreur cryptographique : too many threads"},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    KdfHeader k;
    k.m_cost_kib = c.m;
    k.t_cost = c.t;
    k.p_cost = c.p;
    auto r = derive_vault_key("pw", std::span<const std::uint8_t>(salt.data(), c.salt_size), k);
    ASSERT_FALSE(r.ok()) << c.m << "/" << c.t << "/" << c.p;
    EXPECT_EQ(r.message(), c.text) << c.m << "/" << c.t << "/" << c.p;
    EXPECT_EQ(r.error().kind, VaultErrorKind::Crypto);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Each cost under its own ceiling, but together far beyond any real vault: 1 GiB times 64 passes
// once held the window for 101 s.
TEST(VaultKeyDerivation, TheProductOfMemoryAndPassesIsBounded) {
  const Bytes salt(16, 3);
  struct Case {
    std::uint32_t m, t;
  };
  const std::vector<Case> cases = {{1u << 20, 64}, {1u << 20, 2}, {1u << 19, 4}, {65536, 64}, {65536 * 8, 4}};
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    KdfHeader k;
    k.m_cost_kib = c.m;
    k.t_cost = c.t;
    auto r = derive_vault_key("pw", salt, k);
    ASSERT_FALSE(r.ok()) << c.m << " x " << c.t;
    EXPECT_EQ(r.message(), "erreur cryptographique : memory cost times time cost is too large") << c.m << " x " << c.t;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

class VaultFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-vaultfile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  fs::path dir_;
};

TEST_F(VaultFileOnDisk, ACraftedHeaderOfHugeCostsIsRefusedAtOnce) {
  const std::string header =
      R"({"kdf":{"algo":"argon2id","m_cost_kib":1048576,"t_cost":64,"p_cost":4,"salt_b64":"AAECAwQFBgcICQoLDA0ODw=="},)"
      R"("cipher":"aes-256-gcm","nonce_b64":"AAECAwQFBgcICQoL"})";
  const Bytes image = image_of(kVaultMagic, 1, header, Bytes(32, 0x5a));
  ASSERT_EQ(image.size(), 209u);
  write_bytes(dir_ / "crafted.hxv", image);
  const auto start = std::chrono::steady_clock::now();
  auto r = open_vault_file(dir_ / "crafted.hxv", "pw");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VaultErrorKind::Crypto);
  EXPECT_EQ(r.message(), "erreur cryptographique : memory cost times time cost is too large");
}

TEST(VaultKeyDerivation, KeyDependsOnPasswordSaltAndCostsButNotOnAlgoText) {
  KdfHeader k = cheap_kdf();
  const SecretBytes a = key_of("pw", k);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(key_of("pw", k), a);
  EXPECT_NE(key_of("pw ", k), a);  // no trimming
  KdfHeader other_algo = k;
  other_algo.algo = "scrypt";
  EXPECT_EQ(key_of("pw", other_algo), a);
  KdfHeader more_passes = k;
  more_passes.t_cost = 2;
  EXPECT_NE(key_of("pw", more_passes), a);
  KdfHeader other_salt = k;
  other_salt.salt_b64 = "AAECAwQFBgcICQoLDA0ODg==";
  EXPECT_NE(key_of("pw", other_salt), a);
  // Empty password accepted.
  EXPECT_EQ(key_of("", k).size(), 32u);
}

TEST(VaultKeyDerivation, NewFileParameters) {
  const KdfHeader a = new_kdf_header(), b = new_kdf_header();
  EXPECT_EQ(a.algo, "argon2id");
  EXPECT_EQ(a.m_cost_kib, 65536u);
  EXPECT_EQ(a.t_cost, 3u);
  EXPECT_EQ(a.p_cost, 4u);
  EXPECT_EQ(a.salt_b64.size(), 24u);
  EXPECT_EQ(base64_decode(a.salt_b64)->size(), 16u);
  EXPECT_NE(a.salt_b64, b.salt_b64);
}

TEST(VaultPath, ResolveTable) {
  struct Case {
    std::string typed;
    std::string resolved;
  };
  const std::vector<Case> cases = {
      {"  /home/u/office  ", "/home/u/office.hxv"},
      {"\u00a0/tmp/x\u3000", "/tmp/x.hxv"},
      {"/data/vault.dat", "/data/vault.dat"},
      {"/data/vault.hxv", "/data/vault.hxv"},
      {"/data/.hidden", "/data/.hidden.hxv"},
      {"/data/name.", "/data/name."},
      {"/dir.d/name", "/dir.d/name.hxv"},
      {"relative", "relative.hxv"},
      // A trailing separator names the folder: the vault goes beside it, as "<folder>.hxv".
      {"/home/u/vaults/", "/home/u/vaults.hxv"},
      {"/home/u/vaults//  ", "/home/u/vaults.hxv"},
      {"vaults/", "vaults.hxv"},
      {"/data/vault.hxv/", "/data/vault.hxv/"},
      {"/data/..", "/data/.."},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto r = resolve_vault_path(c.typed);
    ASSERT_TRUE(r.ok()) << c.typed;
    EXPECT_EQ(r->string(), c.resolved) << c.typed;
  }
  for (std::string blank : {"", "   ", "\t\n", "\u2003"}) {
    auto r = resolve_vault_path(blank);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "aucun chemin de base sélectionné");
  }
}

// Bytes this process has read so far, whatever the way.
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A 2 GiB file once took 12.5 s and 2 GiB of memory before its signature was even looked at.
TEST_F(VaultFileOnDisk, AHugeFileIsJudgedByItsFixedHeaderWithoutBeingRead) {
  constexpr off_t kTwoGiB = off_t(2) << 30;
  struct Case {
    std::string name;
    Bytes start;
    std::string text;
  };
  const std::string too_large = "erreur d'entrée/sortie : fichier trop volumineux pour une base Halvex (" +
                                std::to_string(kTwoGiB) + " octets, au plus 134217728)";
  const std::vector<Case> cases = {
      {"zeros", {}, "le fichier n'est pas une base Halvex (signature invalide)"},
      {"version", image_of(kVaultMagic, 2, "", {}), "version de base non prise en charge : 2"},
      {"vault", image_of(kVaultMagic, 1, "{}", {}), too_large},
      {"header-length", image_of(kVaultMagic, 1, "", {}, 0xffffffffu), too_large},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / (c.name + ".hxv");
    write_bytes(p, c.start);
    ASSERT_EQ(::truncate(p.c_str(), kTwoGiB), 0);  // sparse: costs no disk
    const std::uint64_t before = bytes_read_by_process();
    const auto start = std::chrono::steady_clock::now();
    auto r = open_vault_file(p, "pw");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    EXPECT_LT(bytes_read_by_process() - before, 1u << 20) << c.name;
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.message(), c.text) << c.name;
    fs::remove(p);
  }
  // Small files keep their own answers: too short, and a header longer than the file.
  write_bytes(dir_ / "short.hxv", Bytes(13, 'H'));
  EXPECT_EQ(open_vault_file(dir_ / "short.hxv", "pw").message(), "fichier tronqué ou corrompu");
  write_bytes(dir_ / "cut.hxv", image_of(kVaultMagic, 1, "{}", {}, 1000));
  EXPECT_EQ(open_vault_file(dir_ / "cut.hxv", "pw").message(), "fichier tronqué ou corrompu");
}

TEST(VaultFileFormat, DecompressionStopsAtItsCap) {
  const std::string big(1 << 20, 'a');
  auto gz = gzip_compress(big);
  ASSERT_TRUE(gz.ok());
  EXPECT_EQ(gzip_decompress(*gz, big.size()).value(), big);
  auto capped = gzip_decompress(*gz, big.size() - 1);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().kind, VaultErrorKind::Io);
  EXPECT_EQ(capped.message(), "erreur d'entrée/sortie : contenu décompressé trop volumineux (plus de 1048575 octets)");
}

TEST_F(VaultFileOnDisk, ReplaceKeepsBackupCreatesParentsAndLeavesNoTemporary) {
  const fs::path p = dir_ / "a" / "b" / "v.hxv";
  const KdfHeader k = cheap_kdf();
  const SecretBytes key = key_of("pw", k);
  auto first = seal_vault_text("{\"n\":1}", k, key);
  auto second = seal_vault_text("{\"n\":2}", k, key);
  ASSERT_TRUE(replace_vault_file(p, *first).ok());
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "v.hxv.bak"));
  ASSERT_TRUE(replace_vault_file(p, *second).ok());
  EXPECT_EQ(read_file(p), std::string(second->begin(), second->end()));
  EXPECT_EQ(read_file(dir_ / "a" / "b" / "v.hxv.bak"), std::string(first->begin(), first->end()));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "v.hxv.tmp"));
  auto bytes = read_vault_bytes(p);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(open_vault_text(*bytes, key).value(), "{\"n\":2}");
}

TEST_F(VaultFileOnDisk, IoFailuresCarryTheSystemMessage) {
  auto missing = read_vault_bytes(dir_ / "none.hxv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "erreur d'entrée/sortie : No such file or directory (os error 2)");
  auto dir = read_vault_bytes(dir_);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.message(), "erreur d'entrée/sortie : Is a directory (os error 21)");
  // A failed write leaves the old file in place.
  const fs::path p = dir_ / "v.hxv";
  const KdfHeader k = cheap_kdf();
  const SecretBytes key = key_of("pw", k);
  auto first = seal_vault_text("{}", k, key);
  ASSERT_TRUE(replace_vault_file(p, *first).ok());
  AtomicSaveOptions fail;
  fail.fault = [](std::string_view step) { return step != "rename"; };
  auto r = replace_vault_file(p, *seal_vault_text("{\"x\":1}", k, key), fail);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VaultErrorKind::Io);
  EXPECT_EQ(r.message().rfind("erreur d'entrée/sortie : ", 0), 0u);
  EXPECT_EQ(open_vault_text(*read_vault_bytes(p), key).value(), "{}");
}

TEST(VaultErrorText, EveryKind) {
  EXPECT_EQ(vault_error_text({VaultErrorKind::Io, "x"}), "erreur d'entrée/sortie : x");
  EXPECT_EQ(vault_error_text({VaultErrorKind::BadMagic, {}}), "le fichier n'est pas une base Halvex (signature invalide)");
  EXPECT_EQ(vault_error_text({VaultErrorKind::UnsupportedVersion, {}, 65535}), "version de base non prise en charge : 65535");
  EXPECT_EQ(vault_error_text({VaultErrorKind::Truncated, {}}), "fichier tronqué ou corrompu");
  EXPECT_EQ(vault_error_text({VaultErrorKind::BadHeader, "y"}), "en-tête corrompu : y");
  EXPECT_EQ(vault_error_text({VaultErrorKind::WrongPasswordOrCorrupt, {}}), "mot de passe maître invalide ou données corrompues");
  EXPECT_EQ(vault_error_text({VaultErrorKind::Crypto, "z"}), "erreur cryptographique : z");
  EXPECT_EQ(vault_error_text({VaultErrorKind::Serialization, "w"}), "erreur de sérialisation : w");
}

}  // namespace
}  // namespace hz
