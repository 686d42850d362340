#pragma once
// Windows machines get their agent without SSH: the machine is registered on the agent server and
// the user runs the returned one-line PowerShell command on it as administrator.
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "sync/sync_context.hpp"

namespace hz {

inline constexpr const char* kNoWindowsAgentText =
    "Cet Ombix ne propose pas encore l'agent Windows : mettez à jour son image.";
inline constexpr const char* kUnexpectedWindowsReplyText = "Réponse d'Ombix inattendue pour l'agent Windows";

// The PowerShell command of a registration reply ("install" -> "windows" -> "url", "token"), or one
// of the two texts above. The URL and token are checked so nothing from the reply can change what
// the command does beyond naming the installer and its token.
Result<std::string> windows_install_command(const Json& registration_reply);

// {"machineId", "command"}; any failure after the registration withdraws it (DELETE, outcome ignored).
asio::awaitable<Result<Json>> ombix_enroll_windows(SyncApp app, std::string connection_id, std::string name,
                                                   std::optional<std::string> role);

}  // namespace hz
