#pragma once
// Argon2id key derivation of the vault key from the master password.
#include <cstdint>
#include <span>
#include <string>

#include "common/secret.hpp"
#include "vault/vault_file_error.hpp"

namespace hz {

// The key-derivation parameters stored in the file header; kept as read, written back unchanged.
struct KdfHeader {
  std::string algo = "argon2id";  // written and kept, never consulted
  std::uint32_t m_cost_kib = 65536;
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 4;
  std::string salt_b64;
  bool operator==(const KdfHeader&) const = default;
};

inline constexpr std::size_t kVaultKeySize = 32;
inline constexpr std::size_t kVaultSaltSize = 16;

// The parameters of a new file, with a fresh random salt.
KdfHeader new_kdf_header();

// Argon2id v1.3, 32-byte output. Refuses costs this machine should not attempt (Crypto), before allocating.
VaultResult<SecretBytes> derive_vault_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                          const KdfHeader& kdf);
VaultResult<SecretBytes> derive_vault_key(std::string_view password, std::span<const std::uint8_t> salt,
                                          const KdfHeader& kdf);

}  // namespace hz
