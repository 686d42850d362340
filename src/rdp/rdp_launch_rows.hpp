#pragma once
// The row of launch_session: an RDP connection of the open vault handed to the system's client.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_rdp_launch_rows(std::vector<CommandRow>& table);  // launch_session

}  // namespace hz
