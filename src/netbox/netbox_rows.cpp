/*
 * Binds the two NetBox commands to the export code. Each body builds a client through
 * ready_client, wraps it in a request function that uses the runtime's blocking pool, awaits the
 * run and turns its result or error into an Answer. The test takes its settings from the
 * arguments, while the sync copies them from the unlocked vault first.
 */
#include "netbox/netbox_rows.hpp"

#include <optional>
#include <string>

#include "netbox/netbox_export.hpp"
#include "netbox/netbox_http.hpp"
#include "netbox/netbox_run.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

// The settings and the selected connections, copied under the lock; nothing is held afterwards.
Result<NetboxSyncInput> copy_sync_input(AppState& state, const std::optional<std::string>& folder_id, bool recursive) {
  // open refers into the locked state, so it is used only while lock is in scope. The lock ends
  // with this function, before the calling coroutine first suspends.
  auto lock = state.lock();
  if (!lock) return make_error(std::string(kStateCorruptedText));
  const std::optional<UnlockedVault>& open = **lock;
  if (!open) return make_error(std::string(kVaultLockedText));
  return netbox_sync_input(open->payload, folder_id, recursive);
}

Result<NetboxClient> ready_client(const NetboxConfig& config) {
  auto client = netbox_client_new(config);
  // Asked only once the settings gave a client, so a configuration error is reported ahead of a
  // libcurl one.
  if (client.ok() && !http_ready()) return make_error("Client HTTP indisponible : libcurl ne s'initialise pas");
  return client;
}

asio::awaitable<Answer> netbox_test_body(CommandEnv env, std::string url, std::string token, bool insecure_tls) {
  NetboxConfig config;
  config.url = std::move(url);
  config.token = SecretString(std::move(token));
  config.insecure_tls = insecure_tls;
  auto client = ready_client(config);
  if (!client.ok()) co_return client.error();
  const NetboxRequest request = netbox_requester(env.runtime.blocking_pool(), std::move(client).value());
  auto version = co_await netbox_check(request);
  co_return to_answer(std::move(version));
}

asio::awaitable<Answer> netbox_sync_body(CommandEnv env, std::optional<std::string> folder_id, bool recursive,
                                         bool apply) {
  auto input = copy_sync_input(*env.states.app, folder_id, recursive);
  if (!input.ok()) co_return input.error();
  auto client = ready_client(input->config);
  if (!client.ok()) co_return client.error();
  // The client is copied here, not moved, because netbox_sync_run still needs it for the object
  // links.
  const NetboxRequest request = netbox_requester(env.runtime.blocking_pool(), *client);
  const NetboxResolve resolve = netbox_resolver(env.runtime.resolver());
  std::string tag = input->config.tag;
  auto report = co_await netbox_sync_run(*client, request, resolve, std::move(tag), std::move(input->selected), apply);
  if (!report.ok()) co_return report.error();
  co_return Answer(Json(netbox_report_json(*report)));
}

}  // namespace

void append_netbox_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  // The argument descriptors follow the order of the body's parameters after env; keep both in
  // step.
  t.push_back(task_row("netbox_test", RunMode::task, {}, netbox_test_body, text("url"), text("token"),
                       boolean("insecureTls")));
  t.push_back(task_row("netbox_sync", RunMode::task, {StateId::app}, netbox_sync_body, opt_text("folderId"),
                       boolean("recursive"), boolean("apply")));
}

}  // namespace hz
