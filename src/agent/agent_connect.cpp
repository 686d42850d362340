/*
 * Prepares an agent operation in two steps: a connection id becomes a checked SSH target with its
 * sudo password, then that target is used to open the connection.
 */
#include "agent/agent_connect.hpp"

#include "agent/agent_script_runner.hpp"

namespace hz {

Result<AgentTarget> agent_target(AppState& state, const std::string& connection_id,
                                 const std::optional<SecretString>& typed, bool use_stored, Channel* events) {
  emit_agent_progress(events, "connect", "running");
  auto target = resolve_ssh_target(state, connection_id);
  if (!target) return target.error();
  if (auto guard = ssh_credential_guard(*target); !guard) return fail_step(events, "connect", guard.message());
  AgentTarget t{std::move(target).value(), std::nullopt};
  // An empty typed password counts as none, so the stored one can still apply; a credential other
  // than a password supplies nothing.
  if (typed && !typed->empty())
    t.sudo_password = *typed;
  else if (use_stored)
    if (auto* p = std::get_if<SshPassword>(&t.target.credential)) t.sudo_password = p->password;
  return t;
}

asio::awaitable<Result<SshConnectionPtr>> agent_connect(const SshTarget& target, KnownHostKeys& known, Runtime& runtime) {
  SshClientHandler handler(known);
  co_return co_await connect_ssh_target(target, handler, nullptr, runtime.resolver());
}

}  // namespace hz
