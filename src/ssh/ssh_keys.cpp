#include "ssh/ssh_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/encoding.hpp"

namespace hz {

namespace {

// libssh asks this for a passphrase it was not given: refuse, so nothing ever prompts.
int refuse_passphrase(const char*, char*, std::size_t, int, int, void*) { return -1; }

std::string_view ltrim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ws(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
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
  SecretString copy(ltrim_ascii(text));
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
  const auto tokens = split_ws(*text);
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
