/*
 * Adds the vault commands to the command table, one row per command. A handler makes its
 * VaultServices from the call's environment, runs the vault function with them and returns an
 * Answer; the services live until the handler returns. The argument readers listed after a handler
 * stand in the order of its parameters.
 */
#include "vault/vault_rows.hpp"

#include "common/secret.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {

// An error passes through unchanged; a value is moved out of the result and converted to Json.
template <class T>
Answer answer_of(Result<T> r) {
  if (!r) return r.error();
  return Json(std::move(r).value());
}

// Passwords arrive as plain strings: wiped once the command has used them.
struct Wiped {
  // Refers to the handler's own by-value parameter, so that very string is overwritten, on an
  // early return or an exception as well.
  std::string& s;
  ~Wiped() { secure_wipe(s.data(), s.size()); }
};

}  // namespace

void append_vault_rows(std::vector<CommandRow>& t, VaultServicesFor services_for) {
  using namespace cmd;
  t.push_back(main_row("get_vault_startup", {}, [services_for](CommandEnv env) -> Answer {
    auto services = services_for(env);
    return get_vault_startup(*services);
  }));
  t.push_back(main_row(
      "create_vault", {StateId::app},
      [services_for](CommandEnv env, std::string path, std::string password) -> Answer {
        // Declared before services and so destroyed after them: the password stays readable for
        // the whole command.
        Wiped w{password};
        auto services = services_for(env);
        return create_vault(*env.states.app, *services, path, password);
      },
      text("path"), text("password")));
  t.push_back(main_row(
      "unlock_vault", {StateId::app},
      [services_for](CommandEnv env, std::string path, std::string password) -> Answer {
        Wiped w{password};
        auto services = services_for(env);
        return unlock_vault(*env.states.app, *services, path, password);
      },
      text("path"), text("password")));
  t.push_back(main_row(
      "lock_vault", {StateId::app, StateId::ssh, StateId::sftp, StateId::rdp, StateId::sync},
      [services_for](CommandEnv env) -> Answer {
        auto services = services_for(env);
        return lock_vault(*env.states.app, *services);
      }));
  t.push_back(main_row(
      "save_vault", {StateId::app},
      [services_for](CommandEnv env, VaultPayload payload, std::optional<std::uint64_t> base) -> Answer {
        auto services = services_for(env);
        // The payload is moved since it is not needed afterwards. base stays empty when the call
        // gives no baseRevision.
        return answer_of(save_vault(*env.states.app, *services, std::move(payload), base));
      },
      record_text("payload", vault_payload_from_text, vault_payload_from_tree), opt_u64("baseRevision")));
  t.push_back(main_row(
      "change_master_password", {StateId::app},
      [services_for](CommandEnv env, std::string current, std::string next) -> Answer {
        // Both passwords are wiped only after the return expression has been evaluated, so
        // change_master_password still sees them intact.
        Wiped a{current}, b{next};
        auto services = services_for(env);
        return answer_of(change_master_password(*env.states.app, *services, current, next));
      },
      text("currentPassword"), text("newPassword")));
}

}  // namespace hz
