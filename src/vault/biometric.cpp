/*
 * Enrolment and unlock follow the same route: open the shared credential, have it sign a challenge
 * and hash the signature into a wrap key. Enrolment uses a new challenge and nonce, seals the
 * vault key and stores challenge, nonce and blob in the registry. Unlock decodes those three,
 * repeats the signature, opens the blob and decrypts the vault file with the recovered key. This
 * works only while the credential gives the same signature for the same challenge.
 */
#include "vault/biometric.hpp"

#include <openssl/evp.h>
#include <cstdlib>

#include "common/aead.hpp"
#include "common/encoding.hpp"
#include "common/random.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace fs = std::filesystem;

namespace {

// Fixed for every vault and installation: entries wrapped under one label unwrap only with it.
constexpr std::string_view kWrapLabel = "halvex-zuvova/biometric/v1";
// The label's bytes go into the hash, so this stops a change of length at build time; an edit that
// keeps 26 characters would still orphan stored entries.
static_assert(kWrapLabel.size() == 26);
constexpr std::size_t kChallengeSize = 32;
constexpr std::size_t kNonceSize = kAeadNonceSize;

Error status_error(KeyCredentialStatus s) { return Error{key_credential_status_text(static_cast<std::int32_t>(s))}; }

// Signs the challenge and derives the wrap key from the signature (the signature is wiped).
Result<SecretBytes> wrap_key_for(KeyCredential& credential, std::span<const std::uint8_t> challenge) {
  auto signed_ = credential.request_sign(challenge);
  // A failed call passes its own error on; a call that worked but ended in another status gets its
  // text from the status code.
  if (!signed_) return signed_.error();
  if (signed_->status != KeyCredentialStatus::Success) return status_error(signed_->status);
  return derive_biometric_wrap_key(challenge, signed_->signature.span());
}

// An absent field and malformed base64 both give nullopt, so the caller has one case to test.
std::optional<std::vector<std::uint8_t>> decode(const std::optional<std::string>& b64) {
  if (!b64) return std::nullopt;
  auto r = base64_decode(*b64);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::string key_credential_status_text(std::int32_t status) {
  switch (status) {
    case 2: return "aucune clé Windows Hello — réactivez la biométrie dans les paramètres";
    case 3: return "opération annulée";
    case 6: return "module de sécurité (TPM) verrouillé — réessayez plus tard";
    // Codes without a text of their own keep their number: 1 gives "Windows Hello indisponible
    // (code 1)".
    default: return "Windows Hello indisponible (code " + std::to_string(status) + ")";
  }
}

// Label, challenge and signature are hashed in that order, and unlock must feed the same bytes as
// enrolment to get the same key. The 32 bytes of out are exactly one SHA-256 digest.
SecretBytes derive_biometric_wrap_key(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  SecretBytes out(32);
  unsigned int len = 0;
  // Only allocation can fail here; there is nothing safe to fall back on.
  if (!c || EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(c.get(), kWrapLabel.data(), kWrapLabel.size()) != 1 ||
      EVP_DigestUpdate(c.get(), challenge.data(), challenge.size()) != 1 ||
      EVP_DigestUpdate(c.get(), signature.data(), signature.size()) != 1 ||
      EVP_DigestFinal_ex(c.get(), out.data(), &len) != 1)
    std::abort();
  return out;
}

Status biometric_enroll_blocking(const fs::path& data_dir, KeyCredentialProvider& provider, const fs::path& vault_path,
                                 const SecretBytes& vault_key) {
  const std::vector<std::uint8_t> challenge = random_bytes(kChallengeSize);
  auto opened = provider.open(kKeyCredentialName);
  if (!opened) return opened.error();
  std::shared_ptr<KeyCredential> credential;
  if (opened->status == KeyCredentialStatus::Success) {
    // An existing credential is reused, because the entries of other vaults depend on its
    // signatures; creation is tried only on NotFound.
    credential = opened->credential;
  } else if (opened->status == KeyCredentialStatus::NotFound) {
    auto created = provider.request_create(kKeyCredentialName);
    if (!created) return created.error();
    if (created->status != KeyCredentialStatus::Success) return status_error(created->status);
    credential = created->credential;
  } else {
    return status_error(opened->status);
  }
  // Catches a Success status that came without a credential, before the pointer is dereferenced.
  if (!credential) return status_error(KeyCredentialStatus::UnknownError);
  auto wrap = wrap_key_for(*credential, challenge);
  if (!wrap) return wrap.error();
  const std::vector<std::uint8_t> nonce = random_bytes(kNonceSize);
  // Room for the sealed key, as long as the key itself, plus the tag.
  std::vector<std::uint8_t> blob(vault_key.size() + kAeadTagSize);
  if (!aead_seal(wrap->span(), nonce, vault_key.span(), blob.data())) return Error{"échec du chiffrement de la clé"};
  BiometricEntry entry{std::string(kBiometricMethod), base64_encode(challenge), base64_encode(nonce),
                       base64_encode(blob)};
  const std::string key = biometric_registry_key(vault_path);
  // Replaces an earlier entry for the same path. The lambda moves entry out, so it may run only
  // once.
  return update_biometric_registry(data_dir, [&](BiometricRegistry& reg) { reg.vaults[key] = std::move(entry); });
}

Result<UnlockedVault> biometric_unlock_blocking(const fs::path& data_dir, KeyCredentialProvider& provider,
                                                const fs::path& vault_path, const BiometricEntry& entry) {
  auto challenge = decode(entry.challenge_b64);
  auto nonce = decode(entry.nonce_b64);
  auto blob = decode(entry.blob_b64);
  // Checked before the provider is opened, so a damaged entry fails without a signing request.
  if (!challenge || !nonce || !blob || nonce->size() != kNonceSize) return Error{std::string(kBiometricDataInvalidText)};

  auto opened = provider.open(kKeyCredentialName);
  if (!opened) return opened.error();
  if (opened->status != KeyCredentialStatus::Success || !opened->credential) return status_error(opened->status);
  auto wrap = wrap_key_for(*opened->credential, *challenge);
  if (!wrap) return wrap.error();
  // Guards the subtraction below: a blob shorter than the tag would wrap round to a huge unsigned
  // size.
  if (blob->size() < kAeadTagSize) return Error{std::string(kBiometricDataInvalidText)};
  SecretBytes vault_key(blob->size() - kAeadTagSize);
  const bool unwrapped = aead_open(wrap->span(), *nonce, *blob, vault_key.span());
  // Wiped before the result is looked at, so both outcomes drop the wrap key early.
  wrap->wipe();
  if (!unwrapped) return Error{std::string(kBiometricDataInvalidText)};
  if (vault_key.size() != 32) return to_error(VaultError{VaultErrorKind::Crypto, "taille de clé invalide", 0});

  auto image = read_vault_bytes(vault_path);
  if (!image) return to_error(image.error());
  auto payload = decrypt_vault_file(*image, vault_key);
  if (!payload) {
    // The blob opened, so this is the key that was enrolled; if the vault rejects it, the entry is
    // of no more use and is removed. The removal's own result is ignored so that the user still
    // gets the stale-key text. Other errors leave the entry in place.
    if (payload.error().kind == VaultErrorKind::WrongPasswordOrCorrupt) {
      (void)remove_biometric_enrollment(data_dir, provider, vault_path);
      return Error{std::string(kBiometricStaleText)};
    }
    return to_error(payload.error());
  }
  // Read from the same image that was decrypted, so header and payload belong together even if the
  // file changes meanwhile.
  auto header = read_vault_image_header(*image);
  if (!header) return to_error(header.error());

  UnlockedVault v;
  v.path = vault_path;
  v.payload = std::move(*payload);
  v.kdf = header->kdf;
  v.key = std::move(vault_key);
  return v;
}

}  // namespace hz
