#pragma once
// Brings the Ombix agent already on a Linux machine of the vault to the agent server's current
// version over SSH: connect, check (native service or Docker Compose container), update, then
// watch the agent server until the machine reports after the update began. A sudo password that
// is needed is a normal end. One call owns its SSH connection on a strand of its own.
#include <chrono>
#include <optional>
#include <string>

#include <asio.hpp>

#include "agent/agent_deploy.hpp"
#include "common/channel.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/secret.hpp"
#include "ssh/known_host_keys.hpp"

namespace hz {

class AppState;

struct UpdateRequest {
  std::string connection_id;
  std::optional<SecretString> sudo_password;  // never empty
  bool use_stored_password = false;
};
Result<UpdateRequest> read_update_request(const Json& request);

struct UpdateResult {
  std::optional<std::string> kind;  // "native" or "docker"
  std::optional<bool> online;
  std::optional<std::string> needs;  // "sudo_password"
  bool needs_password = false;
};
// {kind, online, needs, needsPassword}, in that order, optional keys left out.
Json update_result_json(const UpdateResult& result);

// The time limits of one update; only tests shorten them.
struct UpdateTimeouts {
  std::chrono::seconds check{60};
  std::chrono::seconds update{600};
  std::chrono::milliseconds online_wait{120000};
  std::chrono::milliseconds poll_every{3000};
};

struct UpdateEnv {
  Runtime& runtime;
  AppState& state;
  KnownHostKeys& known;
  AgentServerPort server;  // only call (GET "/machines") is used
  UpdateTimeouts timeouts = {};
};

asio::awaitable<Result<UpdateResult>> ombix_update_agent(UpdateEnv env, UpdateRequest request, ChannelPtr events);

}  // namespace hz
