#pragma once
// The command-table rows of the SSH terminal, the local key listing and the reachability probe.
#include <vector>

#include "commands/command_table.hpp"
#include "vault/vault_services.hpp"

namespace hz {

// ssh_open, ssh_write, ssh_resize, ssh_close, ssh_host_info, ssh_posix_shell, ssh_list_keys,
// ssh_key_generate, ssh_key_import, ssh_key_export, probe_hosts, in this order.
// vault_services: for the key store's notices.
void append_ssh_rows(std::vector<CommandRow>& table, VaultServicesFor vault_services);

}  // namespace hz
