/*
 * Adds the four commands that link the front end to quick unlock. Handlers take their input from
 * the typed path or the open vault, run the provider work on the blocking pool and turn its
 * outcome into an answer. Enrolment copies the key out of the shared state and unlock installs a
 * new vault there; status and disable leave that state alone.
 */
#include "vault/vault_rows.hpp"

#include "vault/biometric.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace fs = std::filesystem;

namespace {

// Runs fn on the blocking pool; a fault inside it ends the work without a result.
template <class T, class F>
asio::awaitable<std::optional<T>> on_pool(CommandEnv env, F fn) {
  // Failures come in two layers: an empty optional means fn threw, while an Error that fn returned
  // sits inside the optional. Callers must test the outer layer first.
  return run_blocking(env.runtime.blocking_pool(), [fn = std::move(fn)]() mutable -> std::optional<T> {
    try {
      return fn();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
}

}  // namespace

// The handlers capture the shared_ptr by value, so the provider lives as long as the rows do.
void append_biometric_rows(std::vector<CommandRow>& t, std::shared_ptr<KeyCredentialProvider> provider,
                           VaultServicesFor services_for) {
  using namespace cmd;
  t.push_back(task_row(
      "biometric_status", RunMode::task_blocking, {},
      [provider](CommandEnv env, std::string typed) -> asio::awaitable<Answer> {
        auto path = resolve_vault_path(typed);
        if (!path) co_return path.error();
        // An unreadable registry counts as empty here, so the vault shows as not enrolled.
        const bool has_entry =
            load_biometric_registry(env.app.app_data_dir()).registry.vaults.contains(biometric_registry_key(*path));
        // Lambdas are named before co_await (see run_blocking).
        auto work = [provider] { return provider->is_supported(); };
        auto supported = co_await on_pool<bool>(env, std::move(work));
        if (!supported) co_return Error{"vérification biométrique interrompue"};
        Json status = Json::object();
        status["supported"] = *supported;
        // An entry is of no use without platform support: with an entry but no support the answer
        // is supported false, enrolled false and no method.
        status["enrolled"] = *supported && has_entry;
        if (*supported) status["method"] = std::string(kBiometricMethod);
        co_return status;
      },
      text("path")));
  t.push_back(task_row(
      "biometric_enroll", RunMode::task_blocking, {StateId::app},
      [provider](CommandEnv env) -> asio::awaitable<Answer> {
        fs::path path;
        SecretBytes key;
        {
          // The lock covers only the copying and is released before co_await, so other commands
          // are not blocked while the provider works.
          auto lock = env.states.app->lock();
          if (!lock) co_return Error{std::string(kStateCorruptedText)};
          const auto& open = **lock;
          if (!open) co_return Error{std::string(kVaultLockedText)};
          path = open->path;
          key = open->key;
        }
        // The work captures copies, so it refers to nothing in the coroutine's frame.
        auto work = [provider, path, key, dir = env.app.app_data_dir()]() {
          return biometric_enroll_blocking(dir, *provider, path, key);
        };
        auto done = co_await on_pool<Status>(env, std::move(work));
        // Wiped before the outcome is tested, so a fault and an ordinary result both clear this
        // copy.
        key.wipe();
        if (!done) co_return Error{"enrôlement biométrique interrompu"};
        co_return to_answer(*done);
      }));
  t.push_back(task_row(
      "biometric_unlock", RunMode::task_blocking, {StateId::app},
      [provider, services_for](CommandEnv env, std::string typed) -> asio::awaitable<Answer> {
        auto path = resolve_vault_path(typed);
        if (!path) co_return path.error();
        auto loaded = load_biometric_registry(env.app.app_data_dir());
        auto it = loaded.registry.vaults.find(biometric_registry_key(*path));
        // Answered before the provider is involved, so a vault without an entry causes no signing
        // request.
        if (it == loaded.registry.vaults.end()) co_return Error{std::string(kBiometricNotConfiguredText)};
        BiometricEntry entry = it->second;
        fs::path resolved = *path;
        auto work = [provider, resolved, entry, dir = env.app.app_data_dir()]() {
          return biometric_unlock_blocking(dir, *provider, resolved, entry);
        };
        auto unlocked = co_await on_pool<Result<UnlockedVault>>(env, std::move(work));
        if (!unlocked) co_return Error{"déverrouillage biométrique interrompu"};
        // The inner failure carries its own text, such as the one for a stale key.
        if (!*unlocked) co_return unlocked->error();
        UnlockedVault vault = std::move(unlocked->value());
        // Built before the vault is moved into the shared state, because vault.payload must not be
        // read after that.
        Json reply = vault_payload_to_tree(payload_for_front_end(vault.payload));
        // A failure to remember the path is ignored: it does not undo an unlock that has already
        // worked.
        auto services = services_for(env);
        (void)services->remember_vault_path(resolved);
        // A broken lock drops the new vault (its key is wiped with it).
        if (Status installed = replace_open_vault(*env.states.app, *services, std::move(vault)); !installed)
          co_return installed.error();
        // Reached only once the new vault is installed, so synchronisation does not restart after
        // a failed installation.
        services->restart_sync();
        co_return reply;
      },
      text("path")));
  // Needs no open vault. Disabling a vault that has no entry also succeeds.
  t.push_back(task_row(
      "biometric_disable", RunMode::task_blocking, {},
      [provider](CommandEnv env, std::string typed) -> asio::awaitable<Answer> {
        auto path = resolve_vault_path(typed);
        if (!path) co_return path.error();
        fs::path resolved = *path;
        auto work = [provider, resolved, dir = env.app.app_data_dir()]() {
          return remove_biometric_enrollment(dir, *provider, resolved);
        };
        auto done = co_await on_pool<Status>(env, std::move(work));
        if (!done) co_return Error{"opération interrompue"};
        co_return to_answer(*done);
      },
      text("path")));
}

}  // namespace hz
