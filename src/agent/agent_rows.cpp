/*
 * Turns the agent-server commands into rows of the command table. Apart from the settings read,
 * which answers directly through main_row, a row is a coroutine that builds a SyncApp from its
 * CommandEnv, awaits one function and turns the outcome into an Answer. These task rows list the
 * states they work with: app and sync for server calls, and ombix as well where the inventory is
 * pushed. The order of the push_back calls is the order of the rows.
 */
#include "agent/agent_rows.hpp"

#include "agent/agent_links.hpp"
#include "agent/ombix_commands.hpp"
#include "agent/ombix_inventory.hpp"
#include "commands/settings_file.hpp"

namespace hz {

namespace {

// An error passes through unchanged; a value is moved into a Json, so T must be Json or something
// a Json can be built from.
template <class T>
Answer answer_of(Result<T> r) {
  if (!r) return r.error();
  return Json(std::move(r).value());
}

}  // namespace

// Events and the pool are held by address: the application and the runtime must outlive any
// coroutine that uses the result.
SyncApp agent_sync_app(const CommandEnv& env) {
  SyncApp app;
  app.sync = env.states.sync;
  app.app = env.states.app;
  app.events = &env.app.events();
  app.blocking = &env.runtime.blocking_pool();
  return app;
}

void append_agent_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  const std::vector<StateId> net = {StateId::app, StateId::sync};
  const std::vector<StateId> inventory = {StateId::app, StateId::sync, StateId::ombix};
  t.push_back(main_row("ombix_settings", {}, [](CommandEnv env) -> Answer {
    return Json{{"inventory", load_app_settings(env.app).ombix_inventory}};
  }));
  t.push_back(task_row(
      "ombix_set_inventory", RunMode::task, inventory,
      [](CommandEnv env, bool enabled) -> asio::awaitable<Answer> {
        // Saved first: when this fails, the digest is kept and nothing is pushed.
        auto saved = update_app_settings(env.app, [enabled](AppSettings& s) { s.ombix_inventory = enabled; });
        if (!saved) co_return saved.error();
        // Done for both values of enabled, so no digest from before the change is left for a later
        // push.
        clear_inventory_digest(*env.states.ombix);
        // Switching off answers 0 without a push. Switching on answers with the push's outcome, so
        // an error may come back although the setting is already saved.
        if (!enabled) co_return Json(0);
        co_return answer_of(co_await push_inventory_now(agent_sync_app(env), env.states.ombix));
      },
      boolean("enabled")));
  t.push_back(task_row("ombix_push_inventory", RunMode::task, inventory, [](CommandEnv env) -> asio::awaitable<Answer> {
    co_return answer_of(co_await push_inventory_now(agent_sync_app(env), env.states.ombix));
  }));
  t.push_back(task_row(
      "ombix_request", RunMode::task, net,
      [](CommandEnv env, std::string method, std::string path, std::optional<Json> body) -> asio::awaitable<Answer> {
        // Chosen before the co_await: g++ 12 destroys a ?: temporary among its arguments twice,
        // which frees a body object twice.
        Json sent = body ? std::move(*body) : Json(nullptr);
        co_return answer_of(
            co_await ombix_request(agent_sync_app(env), std::move(method), std::move(path), std::move(sent)));
      },
      text("method"), text("path"), opt_json("body")));
  t.push_back(task_row("ombix_agents", RunMode::task, net, [](CommandEnv env) -> asio::awaitable<Answer> {
    co_return answer_of(co_await ombix_agents(agent_sync_app(env)));
  }));
  t.push_back(task_row(
      "ombix_host_info", RunMode::task, net,
      [](CommandEnv env, std::string connection_id) -> asio::awaitable<Answer> {
        co_return answer_of(co_await ombix_host_info(agent_sync_app(env), std::move(connection_id)));
      },
      text("connectionId")));
  t.push_back(task_row("ombix_claim_suggestions", RunMode::task, net, [](CommandEnv env) -> asio::awaitable<Answer> {
    std::string route = "/remote/suggestions/claim", member = "suggestions";
    co_return answer_of(co_await ombix_claim(agent_sync_app(env), std::move(route), std::move(member)));
  }));
  t.push_back(task_row("ombix_claim_operations", RunMode::task, net, [](CommandEnv env) -> asio::awaitable<Answer> {
    // Shares ombix_claim with the suggestions row; only the route and the member name differ.
    std::string route = "/remote/operations/claim", member = "operations";
    co_return answer_of(co_await ombix_claim(agent_sync_app(env), std::move(route), std::move(member)));
  }));
  t.push_back(task_row(
      "ombix_report_operations", RunMode::task, net,
      [](CommandEnv env, Json results) -> asio::awaitable<Answer> {
        co_return answer_of(co_await ombix_report_operations(agent_sync_app(env), std::move(results)));
      },
      json("results")));
}

void append_agent_machine_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  const std::vector<StateId> net = {StateId::app, StateId::sync};
  t.push_back(task_row(
      "ombix_machine_status", RunMode::task, net,
      [](CommandEnv env, std::string machine_id) -> asio::awaitable<Answer> {
        co_return answer_of(co_await ombix_machine_status(agent_sync_app(env), std::move(machine_id)));
      },
      text("machineId")));
  t.push_back(task_row(
      "ombix_cancel_enrollment", RunMode::task, net,
      [](CommandEnv env, std::string machine_id) -> asio::awaitable<Answer> {
        // Goes through to_answer because answer_of needs a value to move into the Json.
        co_return to_answer(co_await ombix_cancel_enrollment(agent_sync_app(env), std::move(machine_id)));
      },
      text("machineId")));
}

}  // namespace hz
