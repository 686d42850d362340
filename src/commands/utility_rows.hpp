#pragma once
// The rows of the small commands that belong to no feature: the device id, clipboard text, the local
// folder test and external links.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

// get_device_id, clipboard_read_text, clipboard_write_text, local_is_dir, open_external_url.
void append_utility_rows(std::vector<CommandRow>& table);

}  // namespace hz
