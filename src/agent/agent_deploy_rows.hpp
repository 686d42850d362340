#pragma once
// The command-table row of the agent deployment.
#include <vector>

#include "agent/agent_deploy.hpp"
#include "commands/command_table.hpp"
#include "sync/sync_context.hpp"

namespace hz {

// The deployment's way to the agent server: register_machine and ombix_call.
AgentServerPort agent_server_port(SyncApp app);

void append_agent_deploy_rows(std::vector<CommandRow>& table);  // ombix_deploy_agent

}  // namespace hz
