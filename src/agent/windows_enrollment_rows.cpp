/*
 * Adds the row that connects the front end's ombix_enroll_windows command to the coroutine of the
 * same name.
 */
#include "agent/windows_enrollment_rows.hpp"

#include "agent/agent_rows.hpp"
#include "agent/windows_enrollment.hpp"
#include "commands/command_args.hpp"

namespace hz {

void append_windows_enrollment_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  // The argument descriptors at the end follow the order of the lambda's parameters after env, and
  // their keys are the JSON names. Swapping the first two would still compile, as both are text.
  t.push_back(task_row(
      "ombix_enroll_windows", RunMode::task, {StateId::app, StateId::sync},
      [](CommandEnv env, std::string connection_id, std::string name,
         std::optional<std::string> role) -> asio::awaitable<Answer> {
        auto r = co_await ombix_enroll_windows(agent_sync_app(env), std::move(connection_id), std::move(name),
                                               std::move(role));
        if (!r) co_return r.error();
        co_return Answer(std::move(*r));
      },
      text("connectionId"), text("name"), opt_text("role")));
}

}  // namespace hz
