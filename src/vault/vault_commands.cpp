/*
 * Carries the open vault from creation or unlocking to locking. Create and unlock build a complete
 * UnlockedVault aside and hand it to replace_open_vault; save and password change alter the open
 * one under the state lock; lock empties it. Key derivation and file access come before the state
 * changes, so their failure leaves the open vault as it was. Sessions are closed, sync is stopped
 * or told of a change, and events are sent while these functions hold no state lock.
 */
#include "vault/vault_commands.hpp"

#include <filesystem>
#include <system_error>

#include "vault/merge.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace fs = std::filesystem;
namespace {

Error text_error(std::string_view text) { return make_error(std::string(text)); }

// "/data/work.hxv" gives "work". A path ending in a separator has no file name, and gets the
// fallback.
std::string vault_name_of(const fs::path& path) {
  std::string name = path.has_filename() ? path_text_lossy(path.stem()) : std::string();
  return name.empty() ? "halvex" : name;
}

// Gives the lock back before returning, so the caller can close sessions without holding it. A
// lock that cannot be had counts as no open vault.
bool vault_is_open(AppState& state) {
  auto lock = state.lock();
  return lock && (*lock)->has_value();
}

// A session or a sync of the previous vault must never run against the one that replaces it.
void close_what_belongs_to_the_open_vault(AppState& state, VaultServices& services) {
  if (!vault_is_open(state)) return;
  services.close_all_ssh_sessions();
  services.close_all_sftp_sessions();
  services.close_all_rdp_sessions();
  services.stop_sync();
}

}  // namespace

Status replace_open_vault(AppState& state, VaultServices& services, UnlockedVault next) {
  close_what_belongs_to_the_open_vault(state, services);
  // A second, separate lock, since the check above released its own. If it fails, next is
  // destroyed without being installed.
  auto lock = state.lock();
  if (!lock) return text_error(kStateCorruptedText);
  **lock = std::move(next);  // the replaced vault's key and password copy are wiped with it
  return {};
}

const VaultCommandConfig& default_vault_command_config() {
  static const VaultCommandConfig config;
  return config;
}

nlohmann::json get_vault_startup(VaultServices& services) {
  const std::optional<std::string> path = services.last_vault_path();
  bool exists = false;
  if (path) {
    std::error_code ec;
    // The error_code form does not throw for a place that cannot be examined; exists is then false
    // and the path is still answered.
    exists = fs::exists(fs::path(*path), ec) && !ec;
  }
  return nlohmann::json{{"path", path ? nlohmann::json(*path) : nlohmann::json(nullptr)}, {"exists", exists}};
}

Result<nlohmann::json> create_vault(AppState& state, VaultServices& services, std::string_view path,
                                    std::string_view password, const VaultCommandConfig& config) {
  auto resolved = resolve_vault_path(path);
  if (!resolved) return resolved.error();
  KdfHeader kdf = config.new_kdf();
  // The same header goes into the file, so a later unlock can derive the same key from the
  // password.
  auto salt = decode_header_base64(kdf.salt_b64);
  if (!salt) return to_error(VaultError{VaultErrorKind::BadHeader, salt.message()});
  auto key = derive_vault_key(password, *salt, kdf);
  if (!key) return to_error(key.error());
  UnlockedVault vault{*resolved, new_vault_payload(vault_name_of(*resolved), format_rfc3339(config.clock->now())),
                      std::move(kdf), VaultHistory{}, SecretString(password), std::move(key).value()};
  // An existing file is replaced; the atomic save keeps it as the backup.
  if (auto w = write_vault_file(vault); !w) return to_error(w.error());
  // Built before the vault is moved away below, which would leave no payload to answer with.
  nlohmann::json reply = vault_payload_to_tree(payload_for_front_end(vault.payload));
  (void)services.remember_vault_path(vault.path);
  HZ_TRY(replace_open_vault(state, services, std::move(vault)));
  return reply;
}

Result<nlohmann::json> unlock_vault(AppState& state, VaultServices& services, std::string_view path,
                                    std::string_view password) {
  auto resolved = resolve_vault_path(path);
  if (!resolved) return resolved.error();
  auto opened = open_vault_file(*resolved, password);
  if (!opened) return to_error(opened.error());
  // The history starts fresh at each unlock: revisions belong to the open vault, not to the file.
  UnlockedVault vault{*resolved, std::move(opened->payload), std::move(opened->kdf), VaultHistory{},
                      SecretString(password), std::move(opened->key)};
  nlohmann::json reply = vault_payload_to_tree(payload_for_front_end(vault.payload));
  (void)services.remember_vault_path(vault.path);
  HZ_TRY(replace_open_vault(state, services, std::move(vault)));
  // Sync works from the application state, so it restarts only after the new vault is installed
  // there.
  services.restart_sync();
  services.start_inventory_push();
  return reply;
}

Result<nlohmann::json> lock_vault(AppState& state, VaultServices& services) {
  services.close_all_ssh_sessions();
  services.close_all_sftp_sessions();
  services.close_all_rdp_sessions();
  services.stop_sync();
  auto lock = state.lock();
  if (!lock) return text_error(kStateCorruptedText);
  // Resetting an empty state does nothing, so locking twice also answers null.
  lock->operator*().reset();  // key and password copy wiped with it
  return nlohmann::json(nullptr);
}

Result<std::uint64_t> save_vault(AppState& state, VaultServices& services, VaultPayload incoming,
                                 std::optional<std::uint64_t> base_revision, const VaultCommandConfig& config) {
  std::uint64_t revision = 0;
  std::optional<VaultPayload> applied;  // front-end copy of a merged save, for the event
  {
    auto lock = state.lock();
    if (!lock) return text_error(kStateCorruptedText);
    if (!(*lock)->has_value()) return text_error(kVaultLockedText);
    UnlockedVault& v = ***lock;
    const Clock& clock = *config.clock;
    // No base revision counts as up to date. With the vault at revision 5, a base of 5 is a plain
    // save, while a base of 3 is stale and looks for the superseded payload numbered 3.
    const bool stale = base_revision && *base_revision != v.history.revision;
    // The new payload is built and written aside; memory changes only once the file has.
    if (!stale) {
      restore_private_keys(incoming.ssh_keys, {&v.payload});
      // Deletions are worked out against the payload the front end edited: the current one here,
      // the old base in the stale case.
      record_deletions(v.payload, incoming, clock);
      normalize_history(incoming);
      // Takes incoming as a separate argument because v.payload must stay untouched until the
      // write succeeds. This path leaves the revision number as it is.
      if (auto w = write_vault_file(v.path, incoming, v.kdf, v.key); !w) return to_error(w.error());
      v.payload = std::move(incoming);
    } else {
      // Points into the history, which commit_vault_change alters, so it must not be used after
      // that call.
      const VaultPayload* base = nullptr;
      for (const auto& entry : v.history.superseded) {
        if (entry.revision == *base_revision) {
          base = &entry.payload;
          break;
        }
      }
      // The current payload comes first, so its private key wins; the base still supplies a key
      // that has since left the current payload. Without a base the current payload is simply
      // listed twice.
      restore_private_keys(incoming.ssh_keys, {&v.payload, base ? base : &v.payload});
      if (base) {
        record_deletions(*base, incoming, clock);
      } else {
        // Too old to merge against its base: keep every deletion either side knows of.
        incoming.deleted = tombstones_to_list(merge_tombstones(v.payload.deleted, incoming.deleted, clock));
      }
      if (auto w = commit_vault_change(v, merge_payloads(incoming, v.payload, clock)); !w) return to_error(w.error());
      // The merged result can differ from what the front end sent, so it gets the whole payload
      // back, without private keys.
      applied = payload_for_front_end(v.payload);
    }
    revision = v.history.revision;
  }
  // Sent after the lock's scope has ended, from a copy, so nothing here still refers to the open
  // vault.
  if (applied) services.emit_vault_applied(*applied, revision);
  services.sync_after_local_change();
  services.start_inventory_push();
  return revision;
}

Result<bool> change_master_password(AppState& state, VaultServices& services, std::string_view current_password,
                                    std::string_view new_password, const VaultCommandConfig& config) {
  if (new_password.empty()) return text_error("le nouveau mot de passe est vide");
  fs::path path;
  {
    auto lock = state.lock();
    if (!lock) return text_error(kStateCorruptedText);
    if (!(*lock)->has_value()) return text_error(kVaultLockedText);
    UnlockedVault& v = ***lock;
    auto r = rekey_vault(v, current_password, new_password, config.new_kdf());
    if (!r) {
      // For this command, that error kind is reported as a wrong current password; other kinds
      // keep their own text.
      if (r.error().kind == VaultErrorKind::WrongPasswordOrCorrupt) return text_error("Mot de passe actuel incorrect");
      return to_error(r.error());
    }
    // Copied because v may be used only while the lock is held, and the enrolment is handled after
    // it.
    path = v.path;
  }
  // The Windows Hello entry wraps the previous key, which no longer opens the file.
  const bool enrolled = services.biometric_enrolled(path);
  if (enrolled) (void)services.remove_biometric_enrollment(path);
  services.sync_after_local_change();
  services.start_inventory_push();
  return enrolled;
}

}  // namespace hz
