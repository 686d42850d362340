#pragma once
// Reading and writing a whole vault document through the file format.
#include <filesystem>
#include <span>
#include <string_view>

#include "common/secret.hpp"
#include "vault/kdf.hpp"
#include "vault/records.hpp"
#include "vault/vault_file.hpp"

namespace hz {

struct OpenedVaultFile {
  VaultPayload payload;
  KdfHeader kdf;  // exactly as read
  SecretBytes key;
};

// With a key the caller already holds (Windows Hello, synchronisation); the salt is not read.
VaultResult<VaultPayload> decrypt_vault_file(std::span<const std::uint8_t> image, const SecretBytes& key);
// With the master password: header faults are reported before the slow derivation.
VaultResult<OpenedVaultFile> open_vault_file(const std::filesystem::path& path, std::string_view password);
// Seals under a fresh nonce with kdf written back unchanged; the file is replaced atomically.
VaultResult<void> write_vault_file(const std::filesystem::path& path, const VaultPayload& payload,
                                   const KdfHeader& kdf, const SecretBytes& key,
                                   const AtomicSaveOptions& options = {});

}  // namespace hz
