/*
 * Turns key text and key files into owned libssh keys, and computes fingerprints. Private keys go
 * from file to text, through the project's own reader into its key model, and from there to libssh
 * as unencrypted OpenSSH text. Public keys skip the model: their blob is checked here and the
 * base64 goes straight to libssh. Both paths read the disk through read_small_file, which caps the
 * size.
 */
#include "ssh/ssh_keys.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/encoding.hpp"
#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/private_key_reader.hpp"

namespace hz {

Result<std::string> ssh_key_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0 || !hash)
    return make_error("empreinte de la clé impossible à calculer");
  // The hash is copied to text before libssh's buffer is freed. 32 bytes encode to 44 characters
  // with one '=' at the end, and the loop below leaves the 43 that OpenSSH prints.
  std::string b64 = base64_encode(std::span<const std::uint8_t>(hash, len));
  ssh_clean_pubkey_hash(&hash);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

Result<SshKeyPtr> to_libssh_key(const SshPrivateKey& key) {
  const SecretString text = write_openssh_private_key(key);
  ssh_key raw = nullptr;
  // The text is unencrypted; the callback only stops libssh from ever asking.
  const int rc = ssh_pki_import_privkey_base64(
      text.c_str(), nullptr, [](const char*, char*, std::size_t, int, int, void*) { return -1; }, nullptr, &raw);
  // From here the returned pointer owns the key; on the failure path a key that was still set is
  // freed by hand.
  if (rc == SSH_OK && raw) return SshKeyPtr(raw);
  if (raw) ssh_key_free(raw);
  return make_error("clé refusée par la bibliothèque SSH");
}

Result<SshKeyPtr> decode_private_key(std::string_view text, const SecretString* passphrase) {
  auto key = read_private_key(text, passphrase);
  if (!key) return key.error();
  return to_libssh_key(*key);
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(std::strerror(errno));
  // Closes the descriptor on every return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return make_error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return make_error(std::strerror(EISDIR));
  // Only an early refusal: a pipe or a /proc file can report size 0 and a file can grow after
  // fstat, so the loop counts the bytes again.
  if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > max_bytes) return make_error("fichier trop volumineux");
  std::string out;
  // Sized once, so that growing leaves no copy of a key behind.
  out.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal came before any data was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      secure_wipe(out.data(), out.size());
      return make_error(std::strerror(errno));
    }
    if (n == 0) break;
    // A file of exactly max_bytes passes; one more byte fails, and what was gathered is wiped
    // first because it may be a private key.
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
  // In "ssh-ed25519 AAAA… comment" the second token is the blob; a lone token is taken as the blob
  // itself.
  const std::string token(tokens.size() >= 2 ? tokens[1] : tokens[0]);
  auto blob = base64_decode(token);
  if (!blob) return make_error("base64 invalide");
  const auto& b = *blob;
  if (b.size() < 4) return make_error("clé publique invalide");
  // The blob opens with a big-endian length: 00 00 00 0B gives 11, the length of "ssh-ed25519", so
  // at least 4 + 11 = 15 bytes must be there.
  const std::uint32_t n = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  if (b.size() < 4 + std::size_t(n)) return make_error("clé publique invalide");
  const std::string type_name(reinterpret_cast<const char*>(b.data() + 4), n);
  // The type comes from inside the blob; the word in front of it on the line is not consulted.
  const auto type = ssh_key_type_from_name(type_name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return make_error("type de clé inconnu");
  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_base64(token.c_str(), type, &raw) != SSH_OK || !raw) {
    if (raw) ssh_key_free(raw);
    return make_error("clé publique invalide");
  }
  // Written only on success, so a failed read leaves the caller's string as it was.
  if (fingerprint) *fingerprint = ssh_fingerprint_of_blob(b);
  return SshKeyPtr(raw);
}

}  // namespace hz
