#pragma once
// The command-table rows of the SSH terminal, the local key listing and the reachability probe.
#include <vector>

#include "shell/command_table.hpp"

namespace hz {

void append_ssh_terminal_rows(std::vector<CommandRow>& table);  // ssh_open, ssh_write, ssh_resize, ssh_close
void append_ssh_list_keys_row(std::vector<CommandRow>& table);  // ssh_list_keys
void append_probe_hosts_row(std::vector<CommandRow>& table);    // probe_hosts

}  // namespace hz
