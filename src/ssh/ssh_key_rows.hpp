#pragma once
// The command-table rows of the vault's SSH key store.
#include <vector>

#include "shell/command_table.hpp"

namespace hz {

void append_ssh_key_rows(std::vector<CommandRow>& table);  // ssh_key_generate, ssh_key_import, ssh_key_export

}  // namespace hz
