/*
 * Adds the vault's key-store commands to a command table, each row tying named arguments to a
 * lambda that calls the key function and turns its result into an Answer. Generate and import are
 * coroutines given the blocking pool and the services looked up for that call; export answers
 * directly and needs neither.
 */
#include "ssh/ssh_key_rows.hpp"

#include "ssh/vault_ssh_keys.hpp"

namespace hz {

void append_ssh_key_rows(std::vector<CommandRow>& t, VaultServicesFor services_for) {
  using namespace cmd;
  // The argument names follow the order of the lambda's parameters; as these are strings, a
  // swapped pair would still compile.
  t.push_back(task_row(
      "ssh_key_generate", RunMode::task_blocking, {StateId::app},
      [services_for](CommandEnv env, std::string name, std::string kind, std::string comment) -> asio::awaitable<Answer> {
        auto services = services_for(env);
        co_return to_answer(co_await ssh_key_generate(*env.states.app, *services, env.runtime.blocking_pool(),
                                                      std::move(name), std::move(kind), std::move(comment)));
      },
      text("name"), text("kind"), text("comment")));
  t.push_back(task_row(
      "ssh_key_import", RunMode::task_blocking, {StateId::app},
      [services_for](CommandEnv env, std::string path, std::optional<std::string> passphrase,
         std::string name) -> asio::awaitable<Answer> {
        // Kept in the coroutine frame, so that it outlasts the co_await that is given *services.
        auto services = services_for(env);
        co_return to_answer(co_await ssh_key_import(*env.states.app, *services, env.runtime.blocking_pool(),
                                                    std::move(path), std::move(passphrase), std::move(name)));
      },
      text("path"), opt_text("passphrase"), text("name")));
  t.push_back(main_row(
      "ssh_key_export", {StateId::app},
      [](CommandEnv env, std::string key_id) { return to_answer(ssh_key_export(*env.states.app, key_id)); },
      text("keyId")));
}

}  // namespace hz
