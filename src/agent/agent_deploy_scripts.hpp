#pragma once
// The shell scripts of the agent deployment and their readers. Values from the user or the agent
// server reach a script only through the validators here (user names, URLs, tokens); the compose
// text travels in a quoted here-document whose end line it may not hold; every path is quoted.
// Commands that could read standard input get /dev/null: the script itself arrives there.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_markers.hpp"
#include "common/result.hpp"

namespace hz {

inline constexpr std::string_view kAgentName = "halvex-ombix-agent";
inline constexpr std::string_view kAgentFolderShown = "~/halvex-ombix-agent";
inline constexpr std::string_view kComposeShown = "~/halvex-ombix-agent/compose.yml";
inline constexpr std::string_view kComposeEndLine = "HALVEX_COMPOSE_EOF";
inline constexpr std::string_view kComposeUnexpectedText = "Compose d'agent inattendu";
inline constexpr std::string_view kChecksIncompleteText = "Vérifications incomplètes sur le serveur";
inline constexpr std::string_view kNativeInstallUnexpectedText = "Réponse d'Ombix inattendue pour l'agent natif";

// The installer is saved to a temporary file before it runs, so a failed download is seen.
enum class FetchTool { curl, wget };

struct NativeCheck {
  FetchTool fetch = FetchTool::curl;
  SudoMode sudo = SudoMode::root;
};

struct ComposeCommand {
  std::string command;  // "docker compose" or "docker-compose"
  bool sudo = false;    // every Docker command gets "sudo -n " before it
};

struct NativeInstallInfo {
  std::string url;
  std::string token;  // 64 lower-case hexadecimal digits
};

enum class GroupNeed { none, without_password, with_password };

std::string native_check_script();
Result<NativeCheck> parse_native_check(std::string_view output, std::string_view user);

std::string docker_check_script();
GroupNeed need_group_from_markers(std::string_view output);
Result<ComposeCommand> parse_docker_check(std::string_view output, std::string_view user);

std::optional<std::string> valid_unix_user_name(std::string_view name);
// None when the name does not pass valid_unix_user_name.
std::optional<std::string> docker_group_script(std::string_view user);

// Writes the text byte for byte as compose.yml (0600) in the agent folder (0700); refused with
// kComposeUnexpectedText when a line is the end line or the text holds a NUL.
Result<std::string> compose_write_script(std::string_view compose);
std::string docker_start_script(const ComposeCommand& compose);
// Prints "HALVEX_CLEANED" only when the project went down (or never existed) and the folder is gone.
std::string docker_uninstall_script(const ComposeCommand& compose);
std::string docker_logs_script(bool sudo);

Result<NativeInstallInfo> parse_native_install_info(const nlohmann::json& install);
// Downloads the installer to a temporary file, checks the download ("HALVEX_FETCH_FAILED"), runs it
// with the token in its environment (HALVEX_OMBIX_TOKEN) and as its first argument, never on a
// command line, removes it, and prints "HALVEX_EXIT=<status>".
std::string native_install_script(FetchTool fetch, const NativeInstallInfo& info);
// The same installer with "--uninstall"; "HALVEX_EXIT=0" confirms the clean-up.
std::string native_uninstall_script(FetchTool fetch, const NativeInstallInfo& info);
std::string native_logs_script();

}  // namespace hz
