/*
 * Connects the vault commands to the running application. Each row's handler receives decoded
 * arguments, builds a short-lived ShellVaultServices from the command environment and calls the
 * matching function, whose result becomes the Answer. The service methods forward to the session,
 * sync, event and config code, and do nothing for a session or sync state that is absent. Handlers
 * use states.app without a check, so a row that needs it must list StateId::app.
 */
#include "vault/vault_commands_rows.hpp"

#include "common/secret.hpp"
#include "rdp/rdp_sessions.hpp"
#include "sftp/sftp_sessions.hpp"
#include "shell/settings_file.hpp"
#include "ssh/ssh_sessions.hpp"
#include "sync/sync_state.hpp"
#include "vault/biometric_registry.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {

// For commands whose result is not JSON yet: revision 7 becomes the number 7 and true becomes JSON
// true, while an error passes through unchanged.
template <class T>
Answer answer_of(Result<T> r) {
  if (!r) return r.error();
  return Json(std::move(r).value());
}

// Passwords arrive as plain strings: wiped once the command has used them.
struct Wiped {
  // Refers to the handler's own parameter, which outlives this guard, so the wipe also runs on an
  // early return. It covers the text the string holds at that moment: moving the string elsewhere
  // first would leave the moved text unwiped.
  std::string& s;
  ~Wiped() { secure_wipe(s.data(), s.size()); }
};

}  // namespace

void ShellVaultServices::close_all_ssh_sessions() {
  // The hz:: is needed: inside the class the bare name finds this member, not the free function.
  if (env_.states.ssh) hz::close_all_ssh_sessions(*env_.states.ssh);
}
void ShellVaultServices::close_all_sftp_sessions() {
  if (env_.states.sftp) hz::close_all_sftp_sessions(*env_.states.sftp);
}
void ShellVaultServices::close_all_rdp_sessions() {
  if (env_.states.rdp) hz::close_all_rdp_sessions(*env_.states.rdp);
}
void ShellVaultServices::stop_sync() {
  if (env_.states.sync) hz::stop_sync(*env_.states.sync);
}
void ShellVaultServices::restart_sync() {
  // Needs both states, since sync reads the vault from the application state; with either one
  // absent nothing starts.
  if (env_.states.sync && env_.states.app) hz::restart_sync(*env_.states.sync, *env_.states.app, env_.app.events());
}

// Serialises the payload as given, so the caller must already have removed the private keys.
void ShellVaultServices::emit_vault_applied(const VaultPayload& front_end_copy, std::uint64_t revision) {
  env_.app.events().emit("sync://event",
                         Json{{"kind", "applied"}, {"vault", vault_payload_to_tree(front_end_copy)}, {"revision", revision}});
}

// Loads the configuration on each call, so no copy of the path is kept here.
std::optional<std::string> ShellVaultServices::last_vault_path() { return load_app_config(env_.app).last_vault_path; }

Status ShellVaultServices::remember_vault_path(const std::filesystem::path& path) {
  return hz::remember_vault_path(env_.app, path);
}

bool ShellVaultServices::biometric_enrolled(const std::filesystem::path& path) {
  // Without a provider the answer is false, so a password change does not go on to remove an
  // enrolment.
  if (!provider_) return false;
  return load_biometric_registry(env_.app).registry.vaults.contains(biometric_registry_key(path));
}

Status ShellVaultServices::remove_biometric_enrollment(const std::filesystem::path& path) {
  if (!provider_) return {};
  return hz::remove_biometric_enrollment(env_.app, *provider_, path);
}

// Each handler captures the shared pointer by value, so the provider lives as long as any row
// holding it.
void append_vault_rows(std::vector<CommandRow>& t, std::shared_ptr<KeyCredentialProvider> provider) {
  using namespace cmd;
  t.push_back(main_row("get_vault_startup", {}, [provider](CommandEnv env) -> Answer {
    ShellVaultServices services(env, provider);
    return get_vault_startup(services);
  }));
  t.push_back(main_row(
      "create_vault", {StateId::app},
      [provider](CommandEnv env, std::string path, std::string password) -> Answer {
        Wiped w{password};
        ShellVaultServices services(env, provider);
        return create_vault(*env.states.app, services, path, password);
      },
      text("path"), text("password")));
  t.push_back(main_row(
      "unlock_vault", {StateId::app},
      [provider](CommandEnv env, std::string path, std::string password) -> Answer {
        Wiped w{password};
        ShellVaultServices services(env, provider);
        return unlock_vault(*env.states.app, services, path, password);
      },
      text("path"), text("password")));
  // Names all five states because locking closes three kinds of session and stops sync before it
  // clears the vault.
  t.push_back(main_row(
      "lock_vault", {StateId::app, StateId::ssh, StateId::sftp, StateId::rdp, StateId::sync},
      [provider](CommandEnv env) -> Answer {
        ShellVaultServices services(env, provider);
        return lock_vault(*env.states.app, services);
      }));
  // The payload is decoded by vault_payload_from_tree before the handler runs. A missing base
  // revision reaches save_vault as nullopt, which it treats as up to date.
  t.push_back(main_row(
      "save_vault", {StateId::app},
      [provider](CommandEnv env, VaultPayload payload, std::optional<std::uint64_t> base) -> Answer {
        ShellVaultServices services(env, provider);
        return answer_of(save_vault(*env.states.app, services, std::move(payload), base));
      },
      record("payload", vault_payload_from_tree), opt_u64("baseRevision")));
  t.push_back(main_row(
      "change_master_password", {StateId::app},
      [provider](CommandEnv env, std::string current, std::string next) -> Answer {
        // Both passwords are guarded before the command runs, so each is wiped whether it succeeds
        // or fails.
        Wiped a{current}, b{next};
        ShellVaultServices services(env, provider);
        return answer_of(change_master_password(*env.states.app, services, current, next));
      },
      text("currentPassword"), text("newPassword")));
}

}  // namespace hz
