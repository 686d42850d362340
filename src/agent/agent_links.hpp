#pragma once
// Which agent machine stands behind which vault connection, and a connection's host facts from its
// agent's last metrics. The matching and the conversion are pure; the two commands fetch the
// machine list first and take the vault lock only for the matching.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "ssh/host_info.hpp"
#include "sync/sync_context.hpp"
#include "vault/records.hpp"

namespace hz {

struct AgentLink {
  std::string connection_id;
  std::string machine_id;    // empty when the machine has no text "id"
  std::string machine_name;  // empty when it has no text "name"
  std::string status;        // "offline" when it has none
};

// Trimmed, every trailing "." removed, full Unicode lower case.
std::string normalize_host(std::string_view host);
// The normalized text when it is an IP address, else its part before the first ".".
std::string short_host(std::string_view host);

// Rule 1: the machine whose "remoteConnectionId" is the connection's id; else rule 2: the first
// machine whose "sshHost", "hostname" or "name" matches the host, normalized or by short name.
// Serial connections and blank hosts get no link.
std::vector<AgentLink> match_machines_to_connections(const std::vector<Connection>& connections,
                                                     const Json& machines);

// None when "metrics" is not an object.
std::optional<HostInfo> host_info_from_metrics(const Json& machine);

// {connectionId, machineId, machineName, status} in that order.
Json agent_link_json(const AgentLink& link);

// The links of the open vault's connections, in vault order.
asio::awaitable<Result<Json>> ombix_agents(SyncApp app);
// {status, machineName, info} of the connection's machine, or null when it has none.
asio::awaitable<Result<Json>> ombix_host_info(SyncApp app, std::string connection_id);

}  // namespace hz
