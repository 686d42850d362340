// Unlock and save of the vault file at 100, 1,000 and 10,000 connections, against gzip + AES-GCM
// alone on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>

#include "common/encoding.hpp"
#include "common/random.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace {
namespace fs = std::filesystem;
using namespace hz;

VaultPayload payload_of(int n) {
  VaultPayload p = new_vault_payload("bench", "2026-01-01T00:00:00+00:00");
  for (int i = 0; i < n; ++i) {
    Connection c;
    c.id = uuid_v4();
    c.name = "serveur-" + std::to_string(i);
    c.host = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    c.port = i % 3 ? 22 : 3389;
    c.protocol = i % 3 ? ConnectionProtocol::Ssh : ConnectionProtocol::Rdp;
    c.username = "admin";
    c.password = SecretString(hex_encode(random_bytes(12)));
    c.tags = {"prod", "site-" + std::to_string(i % 17)};
    c.notes = "Serveur de production, salle " + std::to_string(i % 40);
    c.created_at = c.modified_at = "2026-01-01T00:00:00.000Z";
    p.connections.push_back(std::move(c));
  }
  return p;
}

struct Fixture {
  explicit Fixture(int n) : payload(payload_of(n)), kdf(new_kdf_header()) {
    key = std::move(derive_vault_key("bench", *base64_decode(kdf.salt_b64), kdf)).value();
    dir = fs::temp_directory_path() / ("hz-vault-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = dir / ("v" + std::to_string(n) + ".hxv");
    (void)write_vault_file(path, payload, kdf, key);
  }
  VaultPayload payload;
  KdfHeader kdf;
  SecretBytes key;
  fs::path dir, path;
};

Fixture& fixture(int n) {
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[n];
  if (!f) f = std::make_unique<Fixture>(n);
  return *f;
}

// Unlock as the command does it: read, one Argon2id derivation at the real costs, decrypt, parse.
void BM_UnlockWithPassword(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(open_vault_file(f.path, "bench"));
}

// The same read with the key at hand: what the file's size costs beyond the derivation.
void BM_OpenWithKey(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  auto image = read_vault_bytes(f.path);
  for (auto _ : st) benchmark::DoNotOptimize(decrypt_vault_file(*image, f.key));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * image->size()));
}

// A save without the disk: payload JSON, gzip, AES-GCM and the image.
void BM_SealDocument(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    const std::string json = write_vault_payload(f.payload);
    benchmark::DoNotOptimize(seal_vault_text(json, f.kdf, f.key));
  }
}

// The reference: gzip level 6 and AES-256-GCM of the same payload bytes, nothing else.
void BM_GzipAesGcmOnly(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  const std::string json = write_vault_payload(f.payload);
  std::uint8_t nonce[12] = {};
  std::vector<std::uint8_t> out;
  for (auto _ : st) {
    auto gz = gzip_compress(json);
    out.resize(gz->size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, f.key.data(), nonce);
    EVP_EncryptUpdate(c, out.data(), &len, gz->data(), static_cast<int>(gz->size()));
    EVP_EncryptFinal_ex(c, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + gz->size());
    EVP_CIPHER_CTX_free(c);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json.size()));
}

// The whole save, atomic replacement with its fsyncs included.
void BM_SaveToDisk(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(write_vault_file(f.path, f.payload, f.kdf, f.key));
}

BENCHMARK(BM_UnlockWithPassword)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_OpenWithKey)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealDocument)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipAesGcmOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveToDisk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
