#pragma once
// The command-table row of the agent update.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_agent_update_rows(std::vector<CommandRow>& table);  // ombix_update_agent

}  // namespace hz
