#pragma once
// What the vault commands need of the other subsystems. The shell fills it in with real calls as they
// land; every default does nothing. The vault commands call these only while the AppState lock is NOT held.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "vault/records.hpp"

namespace hz {

class VaultServices {
 public:
  virtual ~VaultServices() = default;

  // lock_vault, in this order, before the open vault is dropped. Never fail, never wait for sessions to end.
  virtual void close_all_ssh_sessions() {}
  virtual void close_all_sftp_sessions() {}
  virtual void close_all_rdp_sessions() {}
  virtual void stop_sync() {}

  // unlock_vault (and Windows Hello unlock), after the new vault is installed.
  virtual void restart_sync() {}
  // save_vault and change_master_password, after the file is written.
  virtual void sync_after_local_change() {}
  // save_vault after a stale save was merged and written. The copy is already payload_for_front_end
  // (no private key); the implementation sends {"kind":"applied","vault","revision"} on "sync://event".
  virtual void emit_vault_applied(const VaultPayload& /*front_end_copy*/, std::uint64_t /*revision*/) {}
  // Last step of unlock_vault, save_vault and change_master_password.
  virtual void start_inventory_push() {}

  // Settings file "config.json": lastVaultPath, and the record of an opened vault (failures ignored by callers).
  virtual std::optional<std::string> last_vault_path() { return std::nullopt; }
  virtual Status remember_vault_path(const std::filesystem::path& /*path*/) { return {}; }

  // Windows Hello registry: whether the vault at path is enrolled, and the removal of its entry.
  virtual bool biometric_enrolled(const std::filesystem::path& /*path*/) { return false; }
  virtual Status remove_biometric_enrollment(const std::filesystem::path& /*path*/) { return {}; }
};

struct CommandEnv;
// One VaultServices per call, made by the composition root from the call's environment.
using VaultServicesFor = std::function<std::unique_ptr<VaultServices>(const CommandEnv&)>;

// The do-nothing set, for tests and until the subsystems exist.
inline VaultServices& no_vault_services() {
  static VaultServices none;
  return none;
}

}  // namespace hz
