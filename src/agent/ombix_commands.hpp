#pragma once
// The thin agent-server commands (each one ombix_call) and the machine registration that agent
// deployment and Windows enrollment share. Arguments are checked before anything is sent.
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "sync/sync_context.hpp"

namespace hz {

// 1 to 64 ASCII letters, digits or "-": an identifier that is safe inside a request path.
bool valid_machine_id(std::string_view id);
// The "identifiant de machine invalide" check of the commands that put an id into a path.
Status check_machine_id(std::string_view id);

// Whether ombix_request may send (method, path): status, the conversation list and one conversation
// with its messages and save-to-notes. Leading "/" ignored; a trailing "/" is one more (empty) segment.
bool ombix_route_allowed(std::string_view method, std::string_view path);

// Trimmed; letters and digits of any script and " ._-()" kept, others "-"; 100 characters; starts
// with a letter or digit; "machine" when nothing is left.
std::string sanitize_agent_label(std::string_view label);
// Trimmed, control characters removed, 200 characters; none when absent or blank.
std::optional<std::string> clean_agent_role(const std::optional<std::string>& role);

struct RegisteredMachine {
  std::string id;    // checked by valid_machine_id
  std::string name;  // the label as sent
  Json reply;        // the whole reply ("compose", "install", ...)
};

// POST /machines {"name", "connectionId", "role"?}; the new machine's id must be usable in a path.
asio::awaitable<Result<RegisteredMachine>> register_machine(SyncApp app, std::string connection_id, std::string name,
                                                            std::optional<std::string> role = std::nullopt);

asio::awaitable<Result<Json>> ombix_request(SyncApp app, std::string method, std::string path, Json body);
// The reply's member "suggestions" / "operations" whatever its type; null when absent.
asio::awaitable<Result<Json>> ombix_claim(SyncApp app, std::string route, std::string member);
asio::awaitable<Result<Json>> ombix_report_operations(SyncApp app, Json results);
// {"status", "hostname", "os"} of GET /machines/{id}, each null when the reply lacks it.
asio::awaitable<Result<Json>> ombix_machine_status(SyncApp app, std::string machine_id);
asio::awaitable<Status> ombix_cancel_enrollment(SyncApp app, std::string machine_id);

// {"status", "hostname", "os"} of one machine reply.
Json machine_status_of(const Json& reply);
// The reply member of a claim, null when the reply is not an object or lacks it.
Json claimed_member(const Json& reply, std::string_view member);

}  // namespace hz
