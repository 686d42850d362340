#pragma once
// The vault commands' rows of the command table, and the shell's side of VaultServices.
#include <memory>
#include <vector>

#include "platform/key_credential.hpp"
#include "shell/command_table.hpp"
#include "vault/vault_services.hpp"

namespace hz {

// What the vault commands reach through the running application and the shared states.
class ShellVaultServices : public VaultServices {
 public:
  // provider: the key credentials of Windows Hello-style unlock; none means no enrolment is touched.
  ShellVaultServices(CommandEnv env, std::shared_ptr<KeyCredentialProvider> provider)
      : env_(env), provider_(std::move(provider)) {}
  void close_all_ssh_sessions() override;
  void close_all_sftp_sessions() override;
  void close_all_rdp_sessions() override;
  void stop_sync() override;
  void restart_sync() override;
  void emit_vault_applied(const VaultPayload& front_end_copy, std::uint64_t revision) override;
  std::optional<std::string> last_vault_path() override;
  Status remember_vault_path(const std::filesystem::path& path) override;
  bool biometric_enrolled(const std::filesystem::path& path) override;
  Status remove_biometric_enrollment(const std::filesystem::path& path) override;

 private:
  CommandEnv env_;
  std::shared_ptr<KeyCredentialProvider> provider_;
};

// Appends get_vault_startup, create_vault, unlock_vault, lock_vault, save_vault and
// change_master_password, in this order (all run on the main thread).
void append_vault_rows(std::vector<CommandRow>& table, std::shared_ptr<KeyCredentialProvider> provider = nullptr);

}  // namespace hz
