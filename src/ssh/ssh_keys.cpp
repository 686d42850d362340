#include "ssh/ssh_keys.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace hz {

namespace {

// libssh asks this for a passphrase it was not given: refuse, so nothing ever prompts.
int refuse_passphrase(const char*, char*, std::size_t, int, int, void*) { return -1; }

std::string_view ltrim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

// Whether the armoured key says it is encrypted; used only to word the failure.
bool armoured_key_is_encrypted(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  auto b = text.find(begin);
  if (b == std::string_view::npos) return text.find("ENCRYPTED") != std::string_view::npos;
  auto body_start = b + begin.size();
  auto e = text.find(end, body_start);
  if (e == std::string_view::npos) return false;
  std::string b64;
  for (char c : text.substr(body_start, e - body_start))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
  auto raw = base64_decode(b64);
  if (!raw) return false;
  const auto& v = *raw;
  constexpr std::string_view magic{"openssh-key-v1\0", 15};
  if (v.size() < magic.size() + 4 || std::memcmp(v.data(), magic.data(), magic.size()) != 0) return false;
  std::size_t p = magic.size();
  std::uint32_t n = (std::uint32_t(v[p]) << 24) | (std::uint32_t(v[p + 1]) << 16) | (std::uint32_t(v[p + 2]) << 8) | v[p + 3];
  p += 4;
  if (v.size() < p + n) return false;
  return std::string_view(reinterpret_cast<const char*>(v.data() + p), n) != "none";
}

// --- PuTTY key files (unencrypted, versions 2 and 3), turned into the OpenSSH form libssh reads.

struct SshReader {
  std::span<const std::uint8_t> b;
  std::size_t p = 0;
  bool ok = true;
  std::span<const std::uint8_t> string() {
    if (p + 4 > b.size()) return fail();
    const std::uint32_t n = (std::uint32_t(b[p]) << 24) | (std::uint32_t(b[p + 1]) << 16) |
                            (std::uint32_t(b[p + 2]) << 8) | b[p + 3];
    p += 4;
    if (b.size() - p < n) return fail();
    auto out = b.subspan(p, n);
    p += n;
    return out;
  }
  std::span<const std::uint8_t> fail() {
    ok = false;
    p = b.size();
    return {};
  }
};

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put_string(std::string& out, std::span<const std::uint8_t> v) {
  put_u32(out, static_cast<std::uint32_t>(v.size()));
  out.append(reinterpret_cast<const char*>(v.data()), v.size());
}
void put_string(std::string& out, std::string_view v) {
  put_u32(out, static_cast<std::uint32_t>(v.size()));
  out.append(v);
}

struct PuttyKey {
  int version = 0;
  std::string algorithm, encryption, comment, mac_hex;
  std::vector<std::uint8_t> public_blob, private_blob;
};

Result<PuttyKey> parse_putty(std::string_view text) {
  PuttyKey k;
  std::vector<std::string_view> lines;
  for (std::size_t i = 0; i < text.size();) {
    auto j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    auto line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    i = j + 1;
  }
  auto header = [](std::string_view line, std::string_view name) -> std::optional<std::string_view> {
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name || line.substr(name.size(), 2) != ": ")
      return std::nullopt;
    return line.substr(name.size() + 2);
  };
  auto take_b64 = [&](std::size_t& i, std::string_view name, std::vector<std::uint8_t>& out) -> bool {
    if (i >= lines.size()) return false;
    auto count = header(lines[i], name);
    if (!count) return false;
    std::size_t n = 0;
    for (char c : *count) {
      if (c < '0' || c > '9' || n > 10000) return false;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    ++i;
    std::string b64;
    for (std::size_t k2 = 0; k2 < n; ++k2, ++i) {
      if (i >= lines.size()) return false;
      b64 += lines[i];
    }
    auto raw = base64_decode(b64);
    if (!raw) return false;
    out = std::move(*raw);
    return true;
  };
  std::size_t i = 0;
  std::optional<std::string_view> first;
  if (!lines.empty() && (first = header(lines[0], "PuTTY-User-Key-File-3"))) k.version = 3;
  else if (!lines.empty() && (first = header(lines[0], "PuTTY-User-Key-File-2"))) k.version = 2;
  else return make_error("version de fichier PuTTY non prise en charge");
  k.algorithm = *first;
  ++i;
  auto enc = i < lines.size() ? header(lines[i], "Encryption") : std::nullopt;
  if (!enc) return make_error("fichier PuTTY invalide");
  k.encryption = *enc;
  ++i;
  auto comment = i < lines.size() ? header(lines[i], "Comment") : std::nullopt;
  if (!comment) return make_error("fichier PuTTY invalide");
  k.comment = *comment;
  ++i;
  if (!take_b64(i, "Public-Lines", k.public_blob)) return make_error("fichier PuTTY invalide");
  if (k.encryption != "none") return make_error("clé chiffrée, phrase secrète requise");
  if (!take_b64(i, "Private-Lines", k.private_blob)) return make_error("fichier PuTTY invalide");
  auto mac = i < lines.size() ? header(lines[i], "Private-MAC") : std::nullopt;
  if (!mac) return make_error("fichier PuTTY invalide");
  k.mac_hex = *mac;
  return k;
}

// The file's MAC over its fields; for an unencrypted file the MAC key is fixed.
bool putty_mac_ok(const PuttyKey& k) {
  std::string data;
  put_string(data, k.algorithm);
  put_string(data, k.encryption);
  put_string(data, k.comment);
  put_string(data, k.public_blob);
  put_string(data, k.private_blob);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (k.version == 3) {
    static const unsigned char empty = 0;
    HMAC(EVP_sha256(), &empty, 0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &mac_len);
  } else {
    static constexpr std::string_view label = "putty-private-key-file-mac-key";
    unsigned char key[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(label.data()), label.size(), key);
    HMAC(EVP_sha1(), key, sizeof key, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &mac_len);
  }
  secure_wipe(data.data(), data.size());
  return hex_encode(std::span<const std::uint8_t>(mac, mac_len)) == k.mac_hex;
}

Result<std::string> putty_to_openssh(const PuttyKey& k) {
  SshReader pub{k.public_blob};
  SshReader priv{k.private_blob};
  const auto type = pub.string();
  const std::string type_name(reinterpret_cast<const char*>(type.data()), type.size());
  if (!pub.ok || type_name != k.algorithm) return make_error("fichier PuTTY invalide");
  std::string section;
  std::uint8_t check[4];
  random_fill(check);
  section.append(reinterpret_cast<const char*>(check), 4);
  section.append(reinterpret_cast<const char*>(check), 4);
  put_string(section, type_name);
  if (type_name == "ssh-ed25519") {
    const auto pk = pub.string();
    const auto seed = priv.string();
    if (!pub.ok || !priv.ok || pk.size() != 32 || seed.size() != 32) return make_error("fichier PuTTY invalide");
    put_string(section, pk);
    std::vector<std::uint8_t> sk(seed.begin(), seed.end());
    sk.insert(sk.end(), pk.begin(), pk.end());
    put_string(section, sk);
    secure_wipe(sk.data(), sk.size());
  } else if (type_name == "ssh-rsa") {
    const auto e = pub.string(), n = pub.string();
    const auto d = priv.string(), p = priv.string(), q = priv.string(), iqmp = priv.string();
    if (!pub.ok || !priv.ok) return make_error("fichier PuTTY invalide");
    for (auto part : {n, e, d, iqmp, p, q}) put_string(section, part);
  } else if (type_name.rfind("ecdsa-sha2-", 0) == 0) {
    const auto curve = pub.string(), point = pub.string();
    const auto d = priv.string();
    if (!pub.ok || !priv.ok) return make_error("fichier PuTTY invalide");
    for (auto part : {curve, point, d}) put_string(section, part);
  } else {
    return make_error("type de clé PuTTY non pris en charge : " + type_name);
  }
  put_string(section, k.comment);
  for (std::uint8_t pad = 1; section.size() % 8 != 0; ++pad) section.push_back(static_cast<char>(pad));

  std::string blob("openssh-key-v1", 15);
  put_string(blob, std::string_view("none"));
  put_string(blob, std::string_view("none"));
  put_string(blob, std::string_view(""));
  put_u32(blob, 1);
  put_string(blob, k.public_blob);
  put_string(blob, section);
  secure_wipe(section.data(), section.size());
  std::string b64 = base64_encode(std::string_view(blob));
  secure_wipe(blob.data(), blob.size());
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) text += b64.substr(i, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  secure_wipe(b64.data(), b64.size());
  return text;
}

}  // namespace

std::string ssh_fingerprint_of_blob(std::span<const unsigned char> blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(blob.data(), blob.size(), digest);
  std::string b64 = base64_encode(std::span<const std::uint8_t>(digest, sizeof digest));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

Result<std::string> ssh_key_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0 || !hash)
    return make_error("empreinte de la clé impossible à calculer");
  std::string b64 = base64_encode(std::span<const std::uint8_t>(hash, len));
  ssh_clean_pubkey_hash(&hash);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

Result<SshKeyPtr> decode_private_key(std::string_view text, const SecretString* passphrase) {
  const std::string_view trimmed = ltrim_ascii(text);
  if (trimmed.rfind("PuTTY-User-Key-File-", 0) == 0) {
    // libssh reads no PuTTY files: an unencrypted one is rewritten in OpenSSH form.
    auto k = parse_putty(trimmed);
    if (!k) return k.error();
    if (!putty_mac_ok(*k)) return make_error("fichier PuTTY altéré (code d'intégrité incorrect)");
    auto openssh = putty_to_openssh(*k);
    secure_wipe(k->private_blob.data(), k->private_blob.size());
    if (!openssh) return openssh.error();
    SecretString converted(std::move(openssh).value());
    return decode_private_key(converted.view(), nullptr);
  }
  SecretString copy(trimmed);
  ssh_key raw = nullptr;
  const int rc = ssh_pki_import_privkey_base64(copy.c_str(), passphrase ? passphrase->c_str() : nullptr,
                                               refuse_passphrase, nullptr, &raw);
  if (rc == SSH_OK && raw) return SshKeyPtr(raw);
  if (raw) ssh_key_free(raw);
  if (armoured_key_is_encrypted(copy.view()))
    return make_error(passphrase ? "phrase secrète incorrecte" : "clé chiffrée, phrase secrète requise");
  return make_error("format de clé non reconnu ou clé endommagée");
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return make_error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return make_error(std::strerror(EISDIR));
  if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > max_bytes) return make_error("fichier trop volumineux");
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      secure_wipe(out.data(), out.size());
      return make_error(std::strerror(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      secure_wipe(out.data(), out.size());
      return make_error("fichier trop volumineux");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  secure_wipe(buf, sizeof buf);
  return out;
}

Result<SshKeyPtr> load_private_key_file(const std::string& path, const SecretString* passphrase) {
  auto text = read_small_file(path, 1 << 20);
  if (!text) return text.error();
  SecretString secret(std::move(text).value());
  return decode_private_key(secret.view(), passphrase);
}

Result<SshKeyPtr> read_public_key_file(const std::string& path, std::string* fingerprint) {
  auto text = read_small_file(path, 1 << 20);
  if (!text) return text.error();
  const auto tokens = split_unicode_whitespace(*text);
  if (tokens.empty()) return make_error("fichier vide");
  const std::string token(tokens.size() >= 2 ? tokens[1] : tokens[0]);
  auto blob = base64_decode(token);
  if (!blob) return make_error("base64 invalide");
  const auto& b = *blob;
  if (b.size() < 4) return make_error("clé publique invalide");
  const std::uint32_t n = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  if (b.size() < 4 + std::size_t(n)) return make_error("clé publique invalide");
  const std::string type_name(reinterpret_cast<const char*>(b.data() + 4), n);
  const auto type = ssh_key_type_from_name(type_name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return make_error("type de clé inconnu");
  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_base64(token.c_str(), type, &raw) != SSH_OK || !raw) {
    if (raw) ssh_key_free(raw);
    return make_error("clé publique invalide");
  }
  if (fingerprint) *fingerprint = ssh_fingerprint_of_blob(b);
  return SshKeyPtr(raw);
}

}  // namespace hz
