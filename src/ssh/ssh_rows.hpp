#pragma once
// The command-table rows of the SSH terminal, the local key listing and the reachability probe.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

// ssh_open, ssh_write, ssh_resize, ssh_close, ssh_host_info, ssh_posix_shell, ssh_list_keys, probe_hosts,
// in this order.
void append_ssh_rows(std::vector<CommandRow>& table);

}  // namespace hz
