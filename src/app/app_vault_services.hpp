#pragma once
// What the vault commands reach of the running program: the session tables, synchronisation, the
// settings file "config.json", the quick-unlock registry and the agent inventory.
#include <memory>

#include "commands/command_table.hpp"
#include "platform/key_credential.hpp"
#include "sync/sync_context.hpp"
#include "vault/vault_rows.hpp"
#include "vault/vault_services.hpp"

namespace hz {

class AppVaultServices : public VaultServices {
 public:
  // provider: the key credentials of quick unlock; none means no enrolment is touched.
  AppVaultServices(CommandEnv env, std::shared_ptr<KeyCredentialProvider> provider)
      : env_(env), provider_(std::move(provider)) {}
  void close_all_ssh_sessions() override;
  void close_all_sftp_sessions() override;
  void close_all_rdp_sessions() override;
  void stop_sync() override;
  void restart_sync() override;
  void sync_after_local_change() override;
  void start_inventory_push() override;
  void emit_vault_applied(const VaultPayload& front_end_copy, std::uint64_t revision) override;
  std::optional<std::string> last_vault_path() override;
  Status remember_vault_path(const std::filesystem::path& path) override;
  bool biometric_enrolled(const std::filesystem::path& path) override;
  Status remove_biometric_enrollment(const std::filesystem::path& path) override;

 private:
  SyncApp sync_app();
  void forget_inventory_digest();
  CommandEnv env_;
  std::shared_ptr<KeyCredentialProvider> provider_;
};

// One AppVaultServices per call, over the call's states and application.
VaultServicesFor app_vault_services(std::shared_ptr<KeyCredentialProvider> provider);

}  // namespace hz
