#pragma once
// The agent-server commands of the front end. Two blocks, for the command list's order: the agent
// deployment rows go between them.
#include <vector>

#include "commands/command_table.hpp"
#include "sync/sync_context.hpp"

namespace hz {

// ombix_settings .. ombix_report_operations
void append_agent_rows(std::vector<CommandRow>& t);
// ombix_machine_status, ombix_cancel_enrollment
void append_agent_machine_rows(std::vector<CommandRow>& t);

// The sync context of a command: its states, its application's events and the blocking pool.
SyncApp agent_sync_app(const CommandEnv& env);

}  // namespace hz
