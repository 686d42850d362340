#pragma once
// The command-table rows of the RDP subsystem.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_rdp_open_row(std::vector<CommandRow>& table);  // rdp_open
void append_rdp_rows(std::vector<CommandRow>& table);      // rdp_input, rdp_resize, rdp_frame_ack, rdp_close

}  // namespace hz
