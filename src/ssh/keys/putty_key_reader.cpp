/*
 * Decodes PuTTY key files of versions 2 and 3 into the SSH key model. The text is first split into
 * fields without any cryptography; then come the limits on Argon2 work, key derivation,
 * decryption, the integrity check and last the conversion to the model. Each step relies on the
 * ones before: derivation on bounded parameters, decryption on the derived keys, conversion on
 * plain data that matched the integrity code. Version and encryption choose the derivation, and an
 * unencrypted file goes through the integrity check too.
 */
#include "ssh/keys/putty_key_reader.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/encoding.hpp"
#include "ssh/keys/key_work_limits.hpp"
#include "ssh/keys/ssh_wire.hpp"

namespace hz {

namespace {

Error invalid() { return make_error("fichier PuTTY invalide"); }

// The Argon2 fields keep their defaults unless the file is version 3 and encrypted.
struct PuttyFile {
  int version = 0;
  std::string algorithm, encryption, comment;
  std::vector<std::uint8_t> public_blob;
  std::vector<std::uint8_t> private_blob;  // encrypted when encryption is not "none"
  std::string kdf;                         // v3 encrypted: Argon2id, Argon2i or Argon2d
  std::uint32_t memory_kib = 0, passes = 0, lanes = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> mac;
};

// A forward-only cursor over the lines. They are views into the text given to the constructor,
// which must outlive them; LF and CRLF endings both work.
class Lines {
 public:
  explicit Lines(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      auto j = text.find('\n', i);
      if (j == std::string_view::npos) j = text.size();
      auto line = text.substr(i, j - i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      i = j + 1;
    }
  }
  // The value of "<name>: value" on the next line.
  std::optional<std::string_view> header(std::string_view name) {
    // The cursor moves only on a match, so a caller can try another name on the same line, as
    // parse does with the two versions.
    if (i_ >= lines_.size()) return std::nullopt;
    const auto line = lines_[i_];
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name || line.substr(name.size(), 2) != ": ")
      return std::nullopt;
    ++i_;
    return line.substr(name.size() + 2);
  }
  std::optional<std::uint32_t> number(std::string_view name) {
    auto v = header(name);
    // Ten digits at most, so n can't overflow 64 bits; 4294967296 still has ten and is refused by
    // the UINT32_MAX test.
    if (!v || v->empty() || v->size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  // "<name>: N" then N lines of base64.
  bool base64_block(std::string_view name, std::vector<std::uint8_t>& out) {
    auto n = number(name);
    // The count comes from the file and is checked against the lines left before any is read. i_
    // never exceeds lines_.size(), so the subtraction can't wrap.
    if (!n || *n > 10000 || lines_.size() - i_ < *n) return false;
    SecretString b64;
    {
      std::string joined;
      for (std::uint32_t k = 0; k < *n; ++k) joined += lines_[i_++];
      b64 = SecretString(std::move(joined));
    }
    auto raw = base64_decode(b64.view());
    if (!raw) return false;
    out = std::move(*raw);
    return true;
  }

 private:
  std::vector<std::string_view> lines_;
  std::size_t i_ = 0;
};

// Headers must come in this fixed order, since only the next line is ever looked at. Lines after
// Private-MAC are ignored.
Result<PuttyFile> parse(std::string_view text) {
  PuttyFile f;
  Lines lines(text);
  std::optional<std::string_view> first;
  if ((first = lines.header("PuTTY-User-Key-File-3"))) f.version = 3;
  else if ((first = lines.header("PuTTY-User-Key-File-2"))) f.version = 2;
  else return make_error("version de fichier PuTTY non prise en charge");
  f.algorithm = *first;
  auto enc = lines.header("Encryption");
  // Without an Encryption line comment stays empty too, so the one test below covers both.
  auto comment = enc ? lines.header("Comment") : std::nullopt;
  if (!comment) return invalid();
  f.encryption = *enc;
  f.comment = *comment;
  if (f.encryption != "none" && f.encryption != "aes256-cbc")
    return make_error("chiffrement PuTTY non pris en charge : " + f.encryption);
  if (!lines.base64_block("Public-Lines", f.public_blob)) return invalid();
  if (f.version == 3 && f.encryption != "none") {
    auto kdf = lines.header("Key-Derivation");
    auto memory = lines.number("Argon2-Memory");
    auto passes = lines.number("Argon2-Passes");
    auto lanes = lines.number("Argon2-Parallelism");
    auto salt = lines.header("Argon2-Salt");
    if (!kdf || !memory || !passes || !lanes || !salt) return invalid();
    auto salt_bytes = hex_decode(*salt);
    if (!salt_bytes) return invalid();
    f.kdf = *kdf;
    f.memory_kib = *memory;
    f.passes = *passes;
    f.lanes = *lanes;
    f.salt = std::move(*salt_bytes);
  }
  if (!lines.base64_block("Private-Lines", f.private_blob)) return invalid();
  auto mac = lines.header("Private-MAC");
  if (!mac) return invalid();
  auto mac_bytes = hex_decode(*mac);
  if (!mac_bytes) return invalid();
  f.mac = std::move(*mac_bytes);
  return f;
}

long physical_memory_kib() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return long(kMaxArgon2MemoryKib);
  // Divided by 1024 before the multiplication to keep the product small: 4194304 pages of 4096
  // bytes give 4096 * 4096 = 16777216 KiB, or 16 GiB.
  return static_cast<long>(static_cast<unsigned long>(pages) / 1024 * static_cast<unsigned long>(page));
}

// Memory is held to a fixed ceiling and to half of the physical memory, so a 16 GiB machine allows
// at most 8 GiB even if the ceiling is higher. Memory times passes approximates the total work and
// is computed in 64 bits, as two 32-bit values could overflow their own type.
Status check_argon2_work(const PuttyFile& f) {
  const bool known = f.kdf == "Argon2id" || f.kdf == "Argon2i" || f.kdf == "Argon2d";
  if (!known) return make_error("dérivation PuTTY non prise en charge : " + f.kdf);
  if (f.memory_kib > kMaxArgon2MemoryKib || long(f.memory_kib) > physical_memory_kib() / 2 || f.passes == 0 ||
      f.passes > kMaxArgon2Passes || f.lanes == 0 || f.lanes > kMaxArgon2Lanes ||
      std::uint64_t(f.memory_kib) * f.passes > kMaxArgon2MemoryTimesPasses || f.salt.size() > kMaxKdfSaltBytes)
    return make_error("facteur de travail de la clé hors limites");
  return {};
}

std::span<const std::uint8_t> bytes_of(const SecretString& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.view().data()), s.size()};
}

// Cipher key (32), IV (16) and MAC key.
struct PuttyKeys {
  SecretBytes cipher_key, iv, mac_key;
};

// Argon2 yields 80 bytes in one run, cut into 32 for the cipher key, 16 for the IV and 32 for the
// MAC key. The last branch can stand for Argon2d because check_argon2_work has already refused
// unknown names.
Result<PuttyKeys> derive_v3(const PuttyFile& f, const SecretString& pass) {
  SecretBytes out(80);
  int rc = ARGON2_OK;
  const auto p = bytes_of(pass);
  if (f.kdf == "Argon2id")
    rc = argon2id_hash_raw(f.passes, f.memory_kib, f.lanes, p.data(), p.size(), f.salt.data(), f.salt.size(),
                           out.data(), out.size());
  else if (f.kdf == "Argon2i")
    rc = argon2i_hash_raw(f.passes, f.memory_kib, f.lanes, p.data(), p.size(), f.salt.data(), f.salt.size(),
                          out.data(), out.size());
  else
    rc = argon2d_hash_raw(f.passes, f.memory_kib, f.lanes, p.data(), p.size(), f.salt.data(), f.salt.size(),
                          out.data(), out.size());
  if (rc != ARGON2_OK) return make_error(std::string("dérivation Argon2 impossible : ") + argon2_error_message(rc));
  const auto s = out.span();
  return PuttyKeys{SecretBytes(s.first(32)), SecretBytes(s.subspan(32, 16)), SecretBytes(s.subspan(48, 32))};
}

// The cipher key comes from two SHA-1 runs over a counter, 0 then 1, and the passphrase: 40 bytes,
// of which the first 32 are kept. Without a passphrase no cipher key is made, but the MAC key
// still is, from the fixed label alone.
PuttyKeys derive_v2(const SecretString* pass) {
  PuttyKeys k;
  const auto p = pass ? bytes_of(*pass) : std::span<const std::uint8_t>{};
  if (pass) {
    SecretBytes both(2 * SHA_DIGEST_LENGTH);
    for (std::uint8_t i = 0; i < 2; ++i) {
      SshWireWriter input(p.size() + 8);
      input.u32(i);
      input.raw(p);
      SHA1(input.view().data(), input.size(), both.data() + i * SHA_DIGEST_LENGTH);
    }
    k.cipher_key = SecretBytes(both.span().first(32));
    k.iv = SecretBytes(16);
  }
  SshWireWriter input(p.size() + 64);
  input.raw(std::string_view("putty-private-key-file-mac-key"));
  input.raw(p);
  k.mac_key = SecretBytes(SHA_DIGEST_LENGTH);
  SHA1(input.view().data(), input.size(), k.mac_key.data());
  return k;
}

// Padding is off, so out needs the length of in, and in must be whole 16-byte blocks. A wrong
// passphrase doesn't show here: it gives garbage that mac_matches then refuses.
bool aes256_cbc_decrypt(const PuttyKeys& k, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.cipher_key.data(), k.iv.data()) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) == 1;
}

bool mac_matches(const PuttyFile& f, const PuttyKeys& k, std::span<const std::uint8_t> private_plain) {
  SshWireWriter data(f.public_blob.size() + private_plain.size() + f.comment.size() + 128);
  // The code covers the plain private data and not the ciphertext, so decryption has to come
  // first. The field order is part of the format.
  data.string(f.algorithm);
  data.string(f.encryption);
  data.string(f.comment);
  data.string(f.public_blob);
  data.string(private_plain);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  static const unsigned char empty = 0;
  // An unencrypted version 3 file has an empty MAC key. HMAC still gets a valid pointer with
  // length 0, since OpenSSL's HMAC interface can give a null key a meaning of its own.
  const unsigned char* key = k.mac_key.empty() ? &empty : k.mac_key.data();
  HMAC(f.version == 3 ? EVP_sha256() : EVP_sha1(), key, static_cast<int>(k.mac_key.size()), data.view().data(),
       data.size(), mac, &mac_len);
  // The length is compared first, so the constant-time comparison stays within f.mac.
  return mac_len == f.mac.size() && CRYPTO_memcmp(mac, f.mac.data(), mac_len) == 0;
}

Result<SshPrivateKey> to_model(const PuttyFile& f, std::span<const std::uint8_t> private_plain) {
  SshWireReader pub(f.public_blob);
  SshWireReader priv(private_plain);
  const auto type = pub.text();
  if (!pub.ok() || type != f.algorithm) return invalid();
  Result<SshPrivateKey> key = invalid();
  if (type == "ssh-ed25519") {
    const auto pk = pub.string();
    const auto seed = priv.string();
    if (!pub.ok() || !priv.ok() || pk.size() != 32 || seed.size() != 32) return invalid();
    key = make_ed25519_key(seed, pk);
  } else if (type == "ssh-rsa") {
    const auto e = pub.mpint(), n = pub.mpint();
    // PuTTY keeps iqmp last, after p and q, while make_rsa_key takes it before them.
    const auto d = priv.mpint(), p = priv.mpint(), q = priv.mpint(), iqmp = priv.mpint();
    if (!pub.ok() || !priv.ok()) return invalid();
    key = make_rsa_key(n, e, d, iqmp, p, q);
  } else if (type.starts_with("ecdsa-sha2-")) {
    const auto curve = pub.text();
    const auto point = pub.string();
    const auto d = priv.mpint();
    if (!pub.ok() || !priv.ok() || type.substr(11) != curve) return invalid();
    key = make_ecdsa_key(curve, d, point);
  } else {
    return make_error("type de clé PuTTY non pris en charge : " + std::string(type));
  }
  if (!key) return key.error();
  // The public half the file names must be the one the private half gives.
  if (key->public_blob != f.public_blob) return make_error("clé incohérente (parties publique et privée différentes)");
  key->comment = f.comment;
  return key;
}

}  // namespace

Result<SshPrivateKey> read_putty_private_key(std::string_view text, const SecretString* passphrase) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  PuttyFile& f = *parsed;
  // For an unencrypted file this vector holds the private key in plain form. wipe is declared
  // after parsed and so is destroyed first, while the vector still exists; it acts on each return
  // below.
  struct WipePrivate {
    std::vector<std::uint8_t>& v;
    ~WipePrivate() { secure_wipe(v.data(), v.size()); }
  } wipe{f.private_blob};
  const bool encrypted = f.encryption != "none";
  // Comes before the passphrase test, so a key beyond the limits is refused without asking for
  // one.
  if (encrypted && f.version == 3)
    if (auto st = check_argon2_work(f); !st) return st.error();
  if (encrypted && !passphrase) return make_error("clé chiffrée, phrase secrète requise");

  PuttyKeys keys;
  if (f.version == 3) {
    if (encrypted) {
      auto k = derive_v3(f, *passphrase);
      if (!k) return k.error();
      keys = std::move(*k);
    }
  } else {
    // A passphrase given for an unencrypted file is ignored: its MAC key must come from the label
    // alone.
    keys = derive_v2(encrypted ? passphrase : nullptr);
  }
  SecretBytes plain(f.private_blob.size());
  if (encrypted) {
    if (f.private_blob.empty() || f.private_blob.size() % 16 != 0) return invalid();
    if (!aes256_cbc_decrypt(keys, f.private_blob, plain.span())) return invalid();
  } else {
    std::copy(f.private_blob.begin(), f.private_blob.end(), plain.data());
  }
  // For an encrypted file a wrong passphrase and altered data look alike here, and the former is
  // what gets reported.
  if (!mac_matches(f, keys, plain.span()))
    return make_error(encrypted ? "phrase de passe incorrecte" : "fichier PuTTY altéré (code d'intégrité incorrect)");
  return to_model(f, plain.span());
}

}  // namespace hz
