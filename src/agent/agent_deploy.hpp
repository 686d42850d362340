#pragma once
// Installs the Ombix agent on a Linux machine of the vault over SSH, as a native service or a
// Docker Compose container: connect, check, register, (write,) start, wait until online, with
// every step on the event channel. A failure after the registration removes what was installed
// and deletes the registration; a need of the user (sudo password, Docker group) is a normal end.
// One call owns its SSH connection on a strand of its own.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/channel.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/secret.hpp"
#include "ssh/known_host_keys.hpp"

namespace hz {

class AppState;

struct DeployRequest {
  std::string connection_id;
  std::string name;
  std::optional<std::string> role;
  bool docker = false;  // only the kind "docker" selects Docker
  std::optional<SecretString> sudo_password;  // never empty
  bool use_stored_password = false;
  bool grant_docker = false;
};
Result<DeployRequest> read_deploy_request(const Json& request);

struct DeployResult {
  std::string machine_id;
  bool online = false;
  std::optional<std::string> hostname;
  std::optional<std::string> logs;
  std::optional<std::string> needs;  // "sudo_password" or "docker_group"
  bool needs_password = false;
};
Json deploy_result_json(const DeployResult& result);

// The time limits of one deployment; only tests shorten them.
struct DeployTimeouts {
  std::chrono::seconds check{60};  // checks, group grant, log reading
  std::chrono::seconds write{30};
  std::chrono::seconds start{600};  // image download or service install
  std::chrono::seconds cleanup{30};
  std::chrono::seconds logs{60};
  std::chrono::milliseconds online_wait{120000};
  std::chrono::milliseconds poll_every{3000};
};

// What the deployment needs of the agent server, filled by the command rows.
struct DeployRegistration {
  std::string id;     // usable in a path
  std::string label;  // the cleaned name that was sent
  Json reply;
};
struct AgentServerPort {
  std::function<asio::awaitable<Result<DeployRegistration>>(std::string connection_id, std::string name,
                                                            std::optional<std::string> role)>
      register_machine;
  // GET "/machines/{id}" and DELETE "/machines/{id}".
  std::function<asio::awaitable<Result<Json>>(std::string method, std::string path)> call;
};

struct DeployEnv {
  Runtime& runtime;
  AppState& state;
  KnownHostKeys& known;
  AgentServerPort server;
  DeployTimeouts timeouts = {};
};

asio::awaitable<Result<DeployResult>> ombix_deploy_agent(DeployEnv env, DeployRequest request, ChannelPtr events);

}  // namespace hz
