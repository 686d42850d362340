#pragma once
// The command-table rows of the key commands on servers.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_ssh_remote_key_rows(std::vector<CommandRow>& table);  // ssh_key_deploy, ssh_key_list_remote, ssh_key_remove_remote

}  // namespace hz
