#pragma once
// Quick unlock with a platform key credential: enrolment wraps the open vault's key under a key
// derived from the credential's signature of a random challenge; unlock signs the challenge again
// and unwraps. The master password is not involved. The registry lives in the data folder named.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "platform/key_credential.hpp"
#include "vault/app_state.hpp"
#include "vault/biometric_registry.hpp"

namespace hz {

inline constexpr std::string_view kBiometricDataInvalidText = "données biométriques invalides — réactivez la biométrie";
inline constexpr std::string_view kBiometricNotConfiguredText = "déverrouillage biométrique non configuré pour cette base";
inline constexpr std::string_view kBiometricStaleText =
    "clé biométrique périmée — déverrouillez avec le mot de passe puis réactivez la biométrie";

std::string key_credential_status_text(std::int32_t status);
// SHA-256 over a fixed 26-byte label, the challenge and the signature.
SecretBytes derive_biometric_wrap_key(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> signature);

// Blocking (provider calls, file work): run on the blocking pool.
Status biometric_enroll_blocking(const std::filesystem::path& data_dir, KeyCredentialProvider& provider,
                                 const std::filesystem::path& vault_path, const SecretBytes& vault_key);
Result<UnlockedVault> biometric_unlock_blocking(const std::filesystem::path& data_dir, KeyCredentialProvider& provider,
                                                const std::filesystem::path& vault_path, const BiometricEntry& entry);

}  // namespace hz
