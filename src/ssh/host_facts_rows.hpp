#pragma once
// The command-table rows of the host facts and the login-shell test of an open terminal.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_host_facts_rows(std::vector<CommandRow>& table);  // ssh_host_info, ssh_posix_shell

}  // namespace hz
