/*
 * Changes an open vault and its file in step: a new payload or key is written to disk first, and
 * the vault in memory follows only if that worked. A committed payload pushes the one it replaces
 * into a bounded history. Private keys are blanked in the copy made for the front end, and
 * restore_private_keys puts them back into records that arrive without one.
 */
#include "vault/open_vault.hpp"

#include <openssl/crypto.h>

#include <unordered_map>

#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"

namespace hz {

void push_history(VaultHistory& history, VaultPayload replaced) {
  // The replaced payload is filed under the revision it had: at revision 5 it is stored as 5 and
  // the vault moves on to 6.
  history.superseded.push_back(SupersededPayload{history.revision, std::move(replaced)});
  while (history.superseded.size() > kHistoryDepth) history.superseded.pop_front();
  ++history.revision;
}

VaultPayload payload_for_front_end(const VaultPayload& payload) {
  VaultPayload copy = payload;
  for (auto& key : copy.ssh_keys) key.private_key = SecretString();
  return copy;
}

void restore_private_keys(std::vector<VaultSshKey>& incoming, std::initializer_list<const VaultPayload*> sources) {
  // One index per source (first non-empty key per id), so a save stays linear in the number of keys.
  std::vector<std::unordered_map<std::string_view, const SecretString*>> index;
  index.reserve(sources.size());
  for (const VaultPayload* src : sources) {
    auto& m = index.emplace_back();
    for (const auto& k : src->ssh_keys)
      if (!k.private_key.empty()) m.emplace(k.id, &k.private_key);
  }
  for (auto& key : incoming) {
    // A key supplied by the caller is kept; only empty ones are filled in.
    if (!key.private_key.empty()) continue;
    // Sources are tried in the order given and the first hit wins. A key found in none of them
    // stays empty.
    for (const auto& m : index) {
      if (auto it = m.find(key.id); it != m.end()) {
        key.private_key = *it->second;
        break;
      }
    }
  }
}

VaultPayload new_vault_payload(std::string name, std::string timestamp) {
  VaultPayload p;
  p.meta.name = std::move(name);
  p.meta.created_at = timestamp;
  p.meta.modified_at = std::move(timestamp);
  return p;
}

VaultResult<void> write_vault_file(const UnlockedVault& vault) {
  return write_vault_file(vault.path, vault.payload, vault.kdf, vault.key);
}

VaultResult<void> commit_vault_change(UnlockedVault& vault, VaultPayload next) {
  if (auto w = write_vault_file(vault.path, next, vault.kdf, vault.key); !w) return w;
  // The old payload must move into the history before next takes its place.
  push_history(vault.history, std::move(vault.payload));
  vault.payload = std::move(next);
  return {};
}

VaultResult<void> rekey_vault(UnlockedVault& vault, std::string_view current_password, std::string_view new_password,
                              const KdfHeader& new_kdf) {
  auto salt = decode_header_base64(vault.kdf.salt_b64);
  if (!salt) return VaultError{VaultErrorKind::BadHeader, salt.message()};
  // The current password is checked by deriving a key with the vault's present header and
  // comparing it with the key in use.
  auto current = derive_vault_key(current_password, *salt, vault.kdf);
  if (!current) return current.error();
  // The stored password copy plays no part: a vault opened with Windows Hello can be re-keyed too.
  if (current->size() != vault.key.size() || CRYPTO_memcmp(current->data(), vault.key.data(), vault.key.size()) != 0)
    return VaultError{VaultErrorKind::WrongPasswordOrCorrupt, {}};
  auto new_salt = decode_header_base64(new_kdf.salt_b64);
  if (!new_salt) return VaultError{VaultErrorKind::BadHeader, new_salt.message()};
  auto next = derive_vault_key(new_password, *new_salt, new_kdf);
  if (!next) return next.error();
  // Written under the new header and key first; the open vault changes only once the file has.
  if (auto w = write_vault_file(vault.path, vault.payload, new_kdf, *next); !w) return w;
  vault.kdf = new_kdf;
  vault.key = std::move(next).value();
  vault.password = SecretString(new_password);
  return {};
}

std::string path_text_lossy(const std::filesystem::path& path) {
  const std::string& in = path.native();
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as a
    // continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= in.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto d = static_cast<unsigned char>(in[i + k]);
      if ((d >> 6) != 2) valid = false;
      cp = cp << 6 | (d & 0x3f);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. The bytes C0 AF decode to
    // 0x2F, below 0x80, so they do not pass as a slash.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
                  (cp >= 0xd800 && cp < 0xe000)))
      valid = false;
    if (valid) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      // Only one byte is skipped, so the next may start a valid character: E2 82 41 gives two
      // replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace hz
