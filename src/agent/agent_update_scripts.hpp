#pragma once
// The shell scripts of the agent update and their readers: how the installed agent is found
// (native service or Docker Compose container), the compose files read from the container's
// label (checked before they reach a command line), the update itself and whether the machine
// came back after it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_markers.hpp"
#include "common/json.hpp"

namespace hz {

inline constexpr std::string_view kAgentEnvPath = "/etc/halvex-ombix-agent/agent.env";
inline constexpr std::string_view kAgentEnvUnreadableText =
    "Configuration de l'agent introuvable ou illisible (/etc/halvex-ombix-agent/agent.env).";
inline constexpr std::string_view kAgentBadUrlText = "Configuration de l'agent illisible (SERVER_URL).";
inline constexpr std::string_view kNoComposeCommandText =
    "Ni « docker compose » ni « docker-compose » sur cette machine : mise à jour manuelle.";

// What the detection (and, where Docker needs root, its part run as root) found.
struct UpdateDetection {
  bool not_linux = false;
  SudoMode sudo = SudoMode::no_root;
  bool native = false;
  bool docker_needs_root = false;
  bool docker = false;
  std::optional<std::string> compose;  // "docker compose" or "docker-compose"
};

std::string update_detect_script();
// The Docker part of the detection, run as root when the account cannot use Docker.
std::string update_docker_root_script();
UpdateDetection read_update_detection(std::string_view output);
// Reads the Docker part of a run as root over what the account's detection found.
void read_docker_root_detection(UpdateDetection& d, std::string_view output);

// The first "HALVEX_FILES=" line split at ",": 1 to 4 absolute ".yml"/".yaml" paths of safe
// characters, or none when a single part is not one.
std::optional<std::vector<std::string>> parse_compose_files(std::string_view output);
// compose is "docker compose" or "docker-compose"; the paths passed parse_compose_files.
std::string compose_update_script(std::string_view compose, const std::vector<std::string>& paths);

// Prints the begin marker first, refuses an unreadable agent.env ("HALVEX_NO_ENV"), downloads the
// installer to a temporary file and checks the download ("HALVEX_FETCH_FAILED") before it runs,
// then prints "HALVEX_EXIT=<status>".
std::string native_update_script();

// Milliseconds since 1970 from the system clock; 0 for a clock set before 1970.
std::uint64_t unix_now_ms();
// "status" "online" and an integer "lastSeen" strictly after start.
bool machine_back_since(const Json& machine, std::uint64_t start);

}  // namespace hz
