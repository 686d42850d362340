#pragma once
// The six vault commands as plain functions, and the replacement of the open vault they share: the dispatcher reads the arguments and passes the
// states; each answers one JSON value or one French text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "vault/app_state.hpp"
#include "vault/kdf.hpp"
#include "vault/records.hpp"
#include "vault/vault_services.hpp"

namespace hz {

struct VaultCommandConfig {
  // Header of a new file and of a re-keyed one (tests pass cheap costs).
  std::function<KdfHeader()> new_kdf = new_kdf_header;
  const Clock* clock = &system_clock();
};
const VaultCommandConfig& default_vault_command_config();

// The one way a vault becomes the open one: when a vault is open, its sessions are closed and sync
// stopped first (a session or a sync of the previous vault must never run against the next one);
// then next is installed and the vault it replaces dropped (its key wiped).
Status replace_open_vault(AppState& state, VaultServices& services, UnlockedVault next);

// {"path": last vault or null, "exists": bool}; never fails, AppState untouched.
nlohmann::json get_vault_startup(VaultServices& services);

// Answer: the new vault's payload without private keys.
Result<nlohmann::json> create_vault(AppState& state, VaultServices& services, std::string_view path,
                                    std::string_view password,
                                    const VaultCommandConfig& config = default_vault_command_config());
Result<nlohmann::json> unlock_vault(AppState& state, VaultServices& services, std::string_view path,
                                    std::string_view password);
// Closes every session and stops synchronisation before the vault and its key are dropped. Answer: null.
Result<nlohmann::json> lock_vault(AppState& state, VaultServices& services);
// Answer: the revision after the save. A stale base revision merges three ways.
Result<std::uint64_t> save_vault(AppState& state, VaultServices& services, VaultPayload incoming,
                                 std::optional<std::uint64_t> base_revision,
                                 const VaultCommandConfig& config = default_vault_command_config());
// Answer: whether a Windows Hello enrolment existed and was dropped.
Result<bool> change_master_password(AppState& state, VaultServices& services, std::string_view current_password,
                                    std::string_view new_password,
                                    const VaultCommandConfig& config = default_vault_command_config());

}  // namespace hz
