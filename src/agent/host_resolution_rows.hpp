#pragma once
// The command-table row of the host-name resolution.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_host_resolution_rows(std::vector<CommandRow>& table);  // resolve_hosts

}  // namespace hz
