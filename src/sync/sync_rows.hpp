#pragma once
// The synchronisation commands: sync_test, sync_status, sync_now.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_sync_rows(std::vector<CommandRow>& t);

}  // namespace hz
