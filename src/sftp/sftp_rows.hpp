#pragma once
// The command-table rows of SFTP: sftp_open .. sftp_close, in the command list's order.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_sftp_rows(std::vector<CommandRow>& table);

}  // namespace hz
