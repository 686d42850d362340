#pragma once
// The connect step shared by the agent deployment and update: the vault connection resolved into
// an SSH target with its credential checked, the sudo password chosen, then the SSH connection
// opened. The connect step's messages are sent here except its final "done".
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/secret.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_target.hpp"

namespace hz {

class AppState;

struct AgentTarget {
  SshTarget target;
  std::optional<SecretString> sudo_password;
};

// Sends connect "running"; a connection that cannot be resolved fails with no further message,
// a blank user or a missing credential sends connect "error". The sudo password is the typed one
// when not empty, else with use_stored the record's login password, else none.
Result<AgentTarget> agent_target(AppState& state, const std::string& connection_id,
                                 const std::optional<SecretString>& typed, bool use_stored, Channel* events);

// Host resolution, TCP connect, handshake (each bounded by 10 s) and authentication; no message.
asio::awaitable<Result<SshConnectionPtr>> agent_connect(const SshTarget& target, KnownHostKeys& known, Runtime& runtime);

}  // namespace hz
