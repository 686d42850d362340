/*
 * Carries out the vault commands' requests on the sessions, synchronisation, settings file,
 * quick-unlock registry and agent inventory, mostly by forwarding to free functions with the
 * states of the current call. Most steps that need a state do nothing when it is absent. Stopping
 * or restarting sync also drops the accepted inventory digest, so the next background push is not
 * skipped on the strength of an earlier period.
 */
#include "app/app_vault_services.hpp"

#include "agent/ombix_inventory.hpp"

#include "commands/settings_file.hpp"
#include "rdp/rdp_sessions.hpp"
#include "sftp/sftp_sessions.hpp"
#include "ssh/ssh_sessions.hpp"
#include "sync/sync_state.hpp"
#include "sync/sync_stream.hpp"
#include "vault/app_state.hpp"
#include "vault/biometric_registry.hpp"
#include "vault/vault_json.hpp"

namespace hz {

void AppVaultServices::close_all_ssh_sessions() {
  // The hz:: prefix is required: inside the class the plain name finds this member and hides the
  // free function. The same holds for the other forwarding methods.
  if (env_.states.ssh) hz::close_all_ssh_sessions(*env_.states.ssh);
}
void AppVaultServices::close_all_sftp_sessions() {
  if (env_.states.sftp) hz::close_all_sftp_sessions(*env_.states.sftp);
}
void AppVaultServices::close_all_rdp_sessions() {
  if (env_.states.rdp) hz::close_all_rdp_sessions(*env_.states.rdp);
}
// A new sync period may reach another server or account: its inventory must be sent again.
void AppVaultServices::forget_inventory_digest() {
  if (env_.states.ombix) clear_inventory_digest(*env_.states.ombix);
}
void AppVaultServices::stop_sync() {
  forget_inventory_digest();
  if (env_.states.sync) hz::stop_sync(*env_.states.sync);
}
// The states are shared pointers, but events and blocking are plain addresses of objects owned by
// the application, which must outlive any background work given this context.
SyncApp AppVaultServices::sync_app() {
  SyncApp app;
  app.sync = env_.states.sync;
  app.app = env_.states.app;
  app.events = &env_.app.events();
  app.blocking = &env_.runtime.blocking_pool();
  return app;
}
void AppVaultServices::restart_sync() {
  // The digest is dropped even when a missing state ends the call on the next line.
  forget_inventory_digest();
  if (!env_.states.sync || !env_.states.app) return;
  hz::restart_sync(*env_.states.sync, *env_.states.app, env_.app.events(),
                   sync_stream_launcher(sync_app(), env_.runtime.executor()));
}
void AppVaultServices::sync_after_local_change() {
  if (!env_.states.sync || !env_.states.app) return;
  // Changed sync settings restart synchronisation inside the call: a new period, as above.
  const std::optional<SyncConfig> before = env_.states.sync->lock()->config;
  // Compares the configuration sync is running with to the one now in the application state. After
  // an edit to a connection alone they are equal, the digest stays, and an unchanged inventory can
  // still be skipped.
  if (sync_config_snapshot(*env_.states.app) != before) forget_inventory_digest();
  hz::sync_after_local_change(sync_app(), env_.runtime.executor());
}
void AppVaultServices::start_inventory_push() {
  if (!env_.states.sync || !env_.states.app) return;
  // The switch is read from the settings on each call, so a change applies from the next push. A
  // missing ombix state is handled by the called function, which then returns.
  hz::start_inventory_push(sync_app(), env_.states.ombix, load_app_settings(env_.app).ombix_inventory,
                           env_.runtime.executor());
}

void AppVaultServices::emit_vault_applied(const VaultPayload& front_end_copy, std::uint64_t revision) {
  env_.app.events().emit("sync://event",
                         Json{{"kind", "applied"}, {"vault", vault_payload_to_tree(front_end_copy)}, {"revision", revision}});
}

std::optional<std::string> AppVaultServices::last_vault_path() { return load_app_settings(env_.app).last_vault_path; }

Status AppVaultServices::remember_vault_path(const std::filesystem::path& path) {
  return hz::remember_vault_path(env_.app, path);
}

bool AppVaultServices::biometric_enrolled(const std::filesystem::path& path) {
  // Without a provider the answer is no, and the registry is not even loaded.
  if (!provider_) return false;
  return load_biometric_registry(env_.app.app_data_dir()).registry.vaults.contains(biometric_registry_key(path));
}

Status AppVaultServices::remove_biometric_enrollment(const std::filesystem::path& path) {
  if (!provider_) return {};
  return hz::remove_biometric_enrollment(env_.app.app_data_dir(), *provider_, path);
}

// The returned function keeps a share of the provider and copies it into each services object, so
// the provider lives as long as either of them does.
VaultServicesFor app_vault_services(std::shared_ptr<KeyCredentialProvider> provider) {
  return [provider = std::move(provider)](const CommandEnv& env) -> std::unique_ptr<VaultServices> {
    return std::make_unique<AppVaultServices>(env, provider);
  };
}

}  // namespace hz
