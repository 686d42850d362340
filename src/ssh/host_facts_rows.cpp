/*
 * Registers two task commands that pass a session id to the SSH probes and turn their results into
 * answers.
 */
#include "ssh/host_facts_rows.hpp"

#include "ssh/host_facts.hpp"

namespace hz {

void append_host_facts_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "ssh_host_info", RunMode::task, {StateId::ssh},
      [](CommandEnv env, std::string id) -> asio::awaitable<Answer> {
        // This shared_ptr lives in the coroutine frame, so the reference passed below stays valid
        // across the wait.
        auto sessions = env.states.ssh;
        auto text = co_await ssh_host_info(*sessions, id);
        if (!text) co_return text.error();
        // Parsed back so that the answer holds a JSON object, not a string.
        co_return Json::parse(*text);
      },
      text("sessionId")));
  t.push_back(task_row(
      "ssh_posix_shell", RunMode::task, {StateId::ssh},
      [](CommandEnv env, std::string id) -> asio::awaitable<Answer> {
        auto sessions = env.states.ssh;
        co_return to_answer(co_await ssh_posix_shell(*sessions, id));
      },
      text("sessionId")));
}

}  // namespace hz
