#pragma once
// The command-table rows of the vault's SSH key store.
#include <vector>

#include "commands/command_table.hpp"
#include "vault/vault_services.hpp"

namespace hz {

// services: what the store tells after a save (the applied vault, synchronisation, the inventory).
void append_ssh_key_rows(std::vector<CommandRow>& table, VaultServicesFor services);  // ssh_key_generate, ssh_key_import, ssh_key_export

}  // namespace hz
