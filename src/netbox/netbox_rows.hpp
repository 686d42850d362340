#pragma once
// The NetBox commands: netbox_test, netbox_sync.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_netbox_rows(std::vector<CommandRow>& t);

}  // namespace hz
