/*
 * Registers a task command that passes its "names" list to resolve_hosts and answers with the
 * resulting JSON, without requesting any application state.
 */
#include "agent/host_resolution_rows.hpp"

#include "agent/host_resolution.hpp"
#include "commands/command_args.hpp"

namespace hz {

void append_host_resolution_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "resolve_hosts", RunMode::task, {},
      [](CommandEnv env, std::vector<std::string> names) -> asio::awaitable<Answer> {
        co_return Answer(co_await resolve_hosts(env.runtime, std::move(names)));
      },
      text_list("names")));
}

}  // namespace hz
