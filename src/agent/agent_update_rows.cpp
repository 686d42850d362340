#include "agent/agent_update_rows.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "agent/agent_deploy_rows.hpp"
#include "agent/agent_rows.hpp"
#include "agent/agent_update.hpp"
#include "vault/app_state.hpp"

namespace hz {

void append_agent_update_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "ombix_update_agent", RunMode::task, {StateId::app, StateId::sync},
      [](CommandEnv env, UpdateRequest request, ChannelPtr events) -> asio::awaitable<Answer> {
        UpdateEnv update{env.runtime, *env.states.app, default_known_host_keys(), agent_server_port(agent_sync_app(env))};
        auto r = co_await ombix_update_agent(std::move(update), std::move(request), std::move(events));
        if (!r) co_return r.error();
        co_return update_result_json(*r);
      },
      record("request", read_update_request), channel("onEvent")));
}

}  // namespace hz
