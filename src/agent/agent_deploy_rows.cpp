#include "agent/agent_deploy_rows.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "agent/agent_deploy.hpp"
#include "agent/agent_rows.hpp"
#include "agent/ombix_client.hpp"
#include "agent/ombix_commands.hpp"
#include "vault/app_state.hpp"

namespace hz {

AgentServerPort agent_server_port(SyncApp app) {
  AgentServerPort port;
  port.register_machine = [app](std::string connection_id, std::string name,
                                std::optional<std::string> role) -> asio::awaitable<Result<DeployRegistration>> {
    auto r = co_await register_machine(app, std::move(connection_id), std::move(name), std::move(role));
    if (!r) co_return r.error();
    co_return DeployRegistration{r->id, r->name, std::move(r->reply)};
  };
  port.call = [app](std::string method, std::string path) -> asio::awaitable<Result<Json>> {
    co_return co_await ombix_call(app, std::move(method), std::move(path));
  };
  return port;
}

void append_agent_deploy_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "ombix_deploy_agent", RunMode::task, {StateId::app, StateId::sync},
      [](CommandEnv env, DeployRequest request, ChannelPtr events) -> asio::awaitable<Answer> {
        DeployEnv deploy{env.runtime, *env.states.app, default_known_host_keys(), agent_server_port(agent_sync_app(env))};
        auto r = co_await ombix_deploy_agent(std::move(deploy), std::move(request), std::move(events));
        if (!r) co_return r.error();
        co_return deploy_result_json(*r);
      },
      record("request", read_deploy_request), channel("onEvent")));
}

}  // namespace hz
