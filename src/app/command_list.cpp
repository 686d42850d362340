#include "agent/agent_deploy_rows.hpp"
#include "agent/agent_rows.hpp"
#include "agent/agent_update_rows.hpp"
#include "agent/host_resolution_rows.hpp"
#include "agent/windows_enrollment_rows.hpp"
#include "app/app_vault_services.hpp"
#include "app/composition.hpp"
#include "commands/utility_rows.hpp"
#include "netbox/netbox_rows.hpp"
#include "platform/key_credential.hpp"
#include "rdp/rdp_launch_rows.hpp"
#include "rdp/rdp_rows.hpp"
#include "sftp/sftp_rows.hpp"
#include "ssh/ssh_rows.hpp"
#include "sync/sync_rows.hpp"
#include "vault/vault_rows.hpp"

namespace hz {

namespace {

std::vector<CommandRow> build_table() {
  std::vector<CommandRow> t;
  // One line per feature, in this order. Names not yet live stay as comments where their rows go.
  append_utility_rows(t);     // get_device_id .. open_external_url
  append_rdp_launch_rows(t);  // launch_session
  append_vault_rows(t, app_vault_services(secret_service_key_provider()));  // get_vault_startup .. change_master_password
  auto quick_unlock_keys = secret_service_key_provider();
  append_biometric_rows(t, quick_unlock_keys, app_vault_services(quick_unlock_keys));
  append_ssh_rows(t, app_vault_services(nullptr));  // ssh_open .. probe_hosts
  append_sftp_rows(t);  // sftp_open .. sftp_close
  append_rdp_open_row(t);
  append_rdp_rows(t);  // rdp_input, rdp_resize, rdp_frame_ack, rdp_close
  append_sync_rows(t);  // sync_test, sync_status, sync_now
  append_agent_rows(t);  // ombix_settings .. ombix_report_operations
  append_agent_deploy_rows(t);  // ombix_deploy_agent
  append_agent_update_rows(t);  // ombix_update_agent
  append_windows_enrollment_rows(t);  // ombix_enroll_windows
  append_agent_machine_rows(t);  // ombix_machine_status, ombix_cancel_enrollment
  append_host_resolution_rows(t);  // resolve_hosts
  append_netbox_rows(t);  // netbox_test, netbox_sync
  return t;
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> table = build_table();
  return table;
}

}  // namespace hz
