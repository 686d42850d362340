#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "common/encoding.hpp"
#include "ssh/keys/bcrypt_pbkdf.hpp"
#include "ssh/keys/key_work_limits.hpp"
#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/ssh_wire.hpp"

namespace hz {

namespace {

enum class Mode { none, plain, gcm, chachapoly };

struct KeyCipher {
  std::string_view name;
  std::size_t key_len, iv_len, block, auth_len;
  Mode mode;
  const EVP_CIPHER* (*evp)();
};

const EVP_CIPHER* no_evp() { return nullptr; }

// The ciphers OpenSSH accepts for key files.
constexpr std::array<KeyCipher, 10> kCiphers = {{
    {"none", 0, 0, 8, 0, Mode::none, no_evp},
    {"aes128-ctr", 16, 16, 16, 0, Mode::plain, EVP_aes_128_ctr},
    {"aes192-ctr", 24, 16, 16, 0, Mode::plain, EVP_aes_192_ctr},
    {"aes256-ctr", 32, 16, 16, 0, Mode::plain, EVP_aes_256_ctr},
    {"aes128-cbc", 16, 16, 16, 0, Mode::plain, EVP_aes_128_cbc},
    {"aes192-cbc", 24, 16, 16, 0, Mode::plain, EVP_aes_192_cbc},
    {"aes256-cbc", 32, 16, 16, 0, Mode::plain, EVP_aes_256_cbc},
    {"aes128-gcm@openssh.com", 16, 12, 16, 16, Mode::gcm, EVP_aes_128_gcm},
    {"aes256-gcm@openssh.com", 32, 12, 16, 16, Mode::gcm, EVP_aes_256_gcm},
    {"chacha20-poly1305@openssh.com", 64, 0, 8, 16, Mode::chachapoly, EVP_chacha20},
}};
const KeyCipher k3des{"3des-cbc", 24, 8, 8, 0, Mode::plain, EVP_des_ede3_cbc};

const KeyCipher* find_cipher(std::string_view name) {
  if (name == k3des.name) return &k3des;
  for (const auto& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Error damaged() { return make_error("clé OpenSSH endommagée"); }
Error wrong_passphrase() { return make_error("phrase de passe incorrecte"); }

bool run_cipher(const EVP_CIPHER* evp, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  return ctx && EVP_DecryptInit_ex(ctx.get(), evp, nullptr, key.data(), iv.data()) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) == 1 && std::size_t(len + tail) == in.size();
}

// AES-GCM; false also when the tag does not match (wrong passphrase).
bool run_gcm(const EVP_CIPHER* evp, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
             std::span<const std::uint8_t> in, std::span<const std::uint8_t> tag, std::span<std::uint8_t> out) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  return ctx && EVP_DecryptInit_ex(ctx.get(), evp, nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
         EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                             const_cast<std::uint8_t*>(tag.data())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) == 1;
}

// OpenSSH's ChaCha20-Poly1305 with sequence number 0 and no length field: the first 32 key
// bytes drive the payload; the Poly1305 key is the keystream block at counter 0.
bool run_chachapoly(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                    std::span<const std::uint8_t> tag, std::span<std::uint8_t> out) {
  // EVP_chacha20's IV: 64-bit little-endian block counter, then the 64-bit nonce (the sequence number).
  std::array<std::uint8_t, 16> iv{};
  SecretBytes poly_key(32);
  const std::array<std::uint8_t, 32> zeros{};
  if (!run_cipher(EVP_chacha20(), key.first(32), iv, zeros, poly_key.span())) return false;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (!mac) return false;
  EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(mac);
  std::array<std::uint8_t, 16> computed{};
  std::size_t computed_len = 0;
  const bool mac_ok = mctx && EVP_MAC_init(mctx, poly_key.data(), poly_key.size(), nullptr) == 1 &&
                      EVP_MAC_update(mctx, in.data(), in.size()) == 1 &&
                      EVP_MAC_final(mctx, computed.data(), &computed_len, computed.size()) == 1 &&
                      computed_len == 16;
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  if (!mac_ok || CRYPTO_memcmp(computed.data(), tag.data(), 16) != 0) return false;
  iv[0] = 1;
  return run_cipher(EVP_chacha20(), key.first(32), iv, in, out);
}

Result<SecretBytes> armoured_body(std::string_view text) {
  const auto b = text.find(kOpensshBegin);
  if (b == std::string_view::npos) return make_error("format de clé non reconnu");
  const auto body = b + kOpensshBegin.size();
  const auto e = text.find(kOpensshEnd, body);
  if (e == std::string_view::npos) return damaged();
  SecretString b64;
  {
    std::string compact;
    compact.reserve(e - body);
    for (char c : text.substr(body, e - body))
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
    b64 = SecretString(std::move(compact));
  }
  auto raw = base64_decode(b64.view());
  if (!raw) return damaged();
  SecretBytes out{std::span<const std::uint8_t>(*raw)};
  secure_wipe(raw->data(), raw->size());
  return out;
}

}  // namespace

Result<SshPrivateKey> read_openssh_private_key(std::string_view text, const SecretString* passphrase) {
  auto body = armoured_body(text);
  if (!body) return body.error();
  SshWireReader r(body->span());
  constexpr std::string_view magic{"openssh-key-v1\0", 15};
  const auto m = r.bytes(magic.size());
  if (!r.ok() || std::string_view(reinterpret_cast<const char*>(m.data()), m.size()) != magic) return damaged();
  const auto cipher_name = r.text();
  const auto kdf_name = r.text();
  const auto kdf_options = r.string();
  const auto count = r.u32();
  const auto header_public = r.string();
  const auto encrypted = r.string();
  if (!r.ok()) return damaged();
  if (count != 1) return make_error("fichier à plusieurs clés non pris en charge");
  const KeyCipher* cipher = find_cipher(cipher_name);
  if (!cipher) return make_error("chiffrement de clé non pris en charge : " + std::string(cipher_name));
  const auto tag = r.bytes(cipher->auth_len);
  if (!r.ok() || !r.at_end() || encrypted.size() % cipher->block != 0 || encrypted.empty()) return damaged();

  SecretBytes plain(encrypted.size());
  if (cipher->mode == Mode::none) {
    if (kdf_name != "none" || !kdf_options.empty()) return damaged();
    std::copy(encrypted.begin(), encrypted.end(), plain.data());
  } else {
    if (kdf_name != "bcrypt") return make_error("dérivation de clé non prise en charge : " + std::string(kdf_name));
    SshWireReader opts(kdf_options);
    const auto salt = opts.string();
    const auto rounds = opts.u32();
    if (!opts.ok() || !opts.at_end() || salt.empty()) return damaged();
    // Checked before anything is derived, and before a missing passphrase is even noticed.
    if (rounds == 0 || rounds > kMaxBcryptRounds || salt.size() > kMaxKdfSaltBytes)
      return make_error("facteur de travail de la clé hors limites (" + std::to_string(rounds) + " tours)");
    if (!passphrase) return make_error("clé chiffrée, phrase secrète requise");
    SecretBytes derived(cipher->key_len + cipher->iv_len);
    const auto pass = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(passphrase->view().data()),
                                                    passphrase->size());
    if (!bcrypt_pbkdf(pass, salt, rounds, derived.span())) return damaged();
    const auto key = derived.span().first(cipher->key_len);
    const auto iv = derived.span().subspan(cipher->key_len);
    bool ok = false;
    switch (cipher->mode) {
      case Mode::plain: ok = run_cipher(cipher->evp(), key, iv, encrypted, plain.span()); break;
      case Mode::gcm: ok = run_gcm(cipher->evp(), key, iv, encrypted, tag, plain.span()); break;
      case Mode::chachapoly: ok = run_chachapoly(key, encrypted, tag, plain.span()); break;
      case Mode::none: break;
    }
    if (!ok) return wrong_passphrase();
  }

  SshWireReader s(plain.span());
  const auto check1 = s.u32(), check2 = s.u32();
  if (!s.ok()) return damaged();
  if (check1 != check2) return cipher->mode == Mode::none ? damaged() : wrong_passphrase();
  const auto algorithm = s.text();
  if (!s.ok()) return damaged();
  auto key = read_openssh_key_fields(algorithm, s);
  if (!key) return key.error();
  const auto comment = s.text();
  if (!s.ok()) return damaged();
  const auto padding = s.rest();
  for (std::size_t i = 0; i < padding.size(); ++i)
    if (padding[i] != static_cast<std::uint8_t>(i + 1)) return damaged();
  if (!std::equal(header_public.begin(), header_public.end(), key->public_blob.begin(), key->public_blob.end()))
    return make_error("clé incohérente (parties publique et privée différentes)");
  key->comment = std::string(comment);
  key->check_word = check1;
  return key;
}

}  // namespace hz
