/*
 * Opens and saves a whole vault by chaining the file format, the key derivation and the payload
 * JSON. Opening reads the image, parses its header, decodes salt and nonce, derives the key, then
 * decrypts and parses; saving serializes, seals and replaces the file. The first step that fails
 * ends the chain with its VaultError.
 */
#include "vault/vault_file_document.hpp"

#include "common/secret.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {

// The payload text holds every password of the vault: wiped once it has served.
struct WipedString {
  std::string s;
  ~WipedString() { secure_wipe(s.data(), s.size()); }
};

VaultResult<VaultPayload> parse_payload(std::string text) {
  // The text is moved into the wiper, whose destructor runs on the error return as well as on
  // success.
  WipedString plain{std::move(text)};
  auto p = read_vault_payload(plain.s);
  if (!p) return VaultError{VaultErrorKind::Serialization, p.message()};
  return std::move(p).value();
}

}  // namespace

VaultResult<VaultPayload> decrypt_vault_file(std::span<const std::uint8_t> image, const SecretBytes& key) {
  auto text = open_vault_text(image, key);
  if (!text) return text.error();
  return parse_payload(std::move(text).value());
}

VaultResult<OpenedVaultFile> open_vault_file(const std::filesystem::path& path, std::string_view password) {
  auto image = read_vault_bytes(path);
  if (!image) return image.error();
  auto header = read_vault_image_header(*image);
  if (!header) return header.error();
  // Salt, then nonce, both before the slow derivation.
  auto salt = decode_header_base64(header->kdf.salt_b64);
  if (!salt) return VaultError{VaultErrorKind::BadHeader, salt.message()};
  auto nonce = decode_header_base64(header->nonce_b64);
  if (!nonce) return VaultError{VaultErrorKind::BadHeader, nonce.message()};
  // Counted on decoded bytes: 16 base64 characters give the 12 wanted.
  if (nonce->size() != 12) return VaultError{VaultErrorKind::BadHeader, "taille de nonce invalide"};
  auto key = derive_vault_key(password, *salt, header->kdf);
  if (!key) return key.error();
  auto payload = decrypt_vault_file(*image, *key);
  if (!payload) return payload.error();  // the key is wiped with its buffer
  return OpenedVaultFile{std::move(payload).value(), std::move(header->kdf), std::move(key).value()};
}

VaultResult<void> write_vault_file(const std::filesystem::path& path, const VaultPayload& payload, const KdfHeader& kdf,
                                   const SecretBytes& key, const AtomicSaveOptions& options) {
  WipedString plain{write_vault_payload(payload)};
  // The file is touched only after sealing has succeeded, so a failure here leaves the existing
  // vault as it was.
  auto image = seal_vault_text(plain.s, kdf, key);
  if (!image) return image.error();
  return replace_vault_file(path, *image, options);
}

}  // namespace hz
