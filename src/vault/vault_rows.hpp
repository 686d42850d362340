#pragma once
// The vault commands' rows of the command table. What the commands reach of the rest of the program
// comes from the composition root, one VaultServices per call.
#include <functional>
#include <memory>
#include <vector>

#include "commands/command_table.hpp"
#include "platform/key_credential.hpp"
#include "vault/vault_services.hpp"

namespace hz {

// get_vault_startup, create_vault, unlock_vault, lock_vault, save_vault and change_master_password,
// in this order (all run on the main thread).
void append_vault_rows(std::vector<CommandRow>& table, VaultServicesFor services);

// biometric_status, biometric_enroll, biometric_unlock and biometric_disable, in this order.
void append_biometric_rows(std::vector<CommandRow>& table, std::shared_ptr<KeyCredentialProvider> provider,
                           VaultServicesFor services);

}  // namespace hz
