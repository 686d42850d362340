#pragma once
// Operations on the open vault shared by the vault commands and the subsystems that change it.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vault/app_state.hpp"
#include "vault/records.hpp"
#include "vault/vault_file_error.hpp"

namespace hz {

// A deep copy in which every SSH key's privateKey is empty: the only form that leaves the core.
VaultPayload payload_for_front_end(const VaultPayload& payload);

// Gives each incoming key with an empty privateKey the first non-empty one of the same id, looking
// through the sources in order.
void restore_private_keys(std::vector<VaultSshKey>& incoming, std::initializer_list<const VaultPayload*> sources);

// meta {name, created, created}, empty lists, default settings.
VaultPayload new_vault_payload(std::string name, std::string timestamp);

// Seals the open vault's payload with its key and header into its path.
VaultResult<void> write_vault_file(const UnlockedVault& vault);

// A change that takes a revision (a merged save, a stored SSH key): writes next with the open
// vault's key; only once the file is written does memory change, the replaced payload going into
// the history (revision + 1). On a failed write the open vault is exactly as before.
VaultResult<void> commit_vault_change(UnlockedVault& vault, VaultPayload next);

// Checks current_password against the open vault's key, then derives a key for new_password under
// new_kdf and rewrites the file. On any failure the open vault is exactly as before.
VaultResult<void> rekey_vault(UnlockedVault& vault, std::string_view current_password, std::string_view new_password,
                              const KdfHeader& new_kdf);

// Path bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace hz
