/*
 * Adds the commands that deploy, list and remove keys on servers to a command table. Each row is a
 * coroutine that passes the runtime, the app state and its text arguments to the matching
 * function, then converts the result to an Answer.
 */
#include "ssh/ssh_remote_key_rows.hpp"

#include "ssh/ssh_remote_keys.hpp"

namespace hz {

void append_ssh_remote_key_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  // The names are matched to the lambda's parameters by position: connection first, then key.
  t.push_back(task_row(
      "ssh_key_deploy", RunMode::task, {StateId::app},
      [](CommandEnv env, std::string connection_id, std::string key_id) -> asio::awaitable<Answer> {
        co_return to_answer(co_await ssh_key_deploy(env.runtime, *env.states.app, std::move(connection_id),
                                                    std::move(key_id)));
      },
      text("connectionId"), text("keyId")));
  t.push_back(task_row(
      "ssh_key_list_remote", RunMode::task, {StateId::app},
      [](CommandEnv env, std::string connection_id) -> asio::awaitable<Answer> {
        co_return to_answer(co_await ssh_key_list_remote(env.runtime, *env.states.app, std::move(connection_id)));
      },
      text("connectionId")));
  // Here body is a whole "type body" line, not the base64 alone; ssh_key_remove_remote checks it
  // before it reaches a script.
  t.push_back(task_row(
      "ssh_key_remove_remote", RunMode::task, {StateId::app},
      [](CommandEnv env, std::string connection_id, std::string body) -> asio::awaitable<Answer> {
        co_return to_answer(co_await ssh_key_remove_remote(env.runtime, *env.states.app, std::move(connection_id),
                                                           std::move(body)));
      },
      text("connectionId"), text("body")));
}

}  // namespace hz
