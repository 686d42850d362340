#include "shell/command_table.hpp"

#include "platform/key_credential.hpp"
#include "shell/rdp_launch.hpp"
#include "shell/settings_file.hpp"
#include "shell/utility_commands.hpp"
#include "sftp/sftp_rows.hpp"
#include "ssh/ssh_command_rows.hpp"
#include "vault/biometric.hpp"
#include "vault/vault_commands_rows.hpp"

namespace hz {

namespace {

std::vector<CommandRow> build_table() {
  using namespace cmd;
  std::vector<CommandRow> t;
  // One row per live command, in this order. Names not yet live stay as comments.
  t.push_back(main_row("get_device_id", {}, [](CommandEnv env) -> Answer { return Json(get_device_id(env.app)); }));
  t.push_back(main_row("clipboard_read_text", {}, [](CommandEnv) { return to_answer(clipboard_read_text()); }));
  t.push_back(main_row(
      "clipboard_write_text", {}, [](CommandEnv, std::string s) { return to_answer(clipboard_write_text(s)); },
      text("text")));
  t.push_back(main_row(
      "local_is_dir", {}, [](CommandEnv, std::string p) -> Answer { return Json(local_is_dir(p)); }, text("path")));
  t.push_back(main_row(
      "open_external_url", {}, [](CommandEnv, std::string u) { return to_answer(open_external_url(u)); },
      text("url")));
  t.push_back(main_row(
      "launch_session", {StateId::app},
      [](CommandEnv env, std::string id) { return to_answer(launch_session(*env.states.app, id)); },
      text("connectionId")));
  append_vault_rows(t, secret_service_key_provider());  // get_vault_startup .. change_master_password
  append_biometric_rows(t, secret_service_key_provider());
  append_ssh_terminal_rows(t);  // ssh_open, ssh_write, ssh_resize, ssh_close
  // ssh_host_info
  // ssh_posix_shell
  append_ssh_list_keys_row(t);
  // ssh_key_generate
  // ssh_key_import
  // ssh_key_export
  // ssh_key_deploy
  // ssh_key_list_remote
  // ssh_key_remove_remote
  append_probe_hosts_row(t);
  append_sftp_rows(t);  // sftp_open .. sftp_close
  // rdp_open
  // rdp_input
  // rdp_resize
  // rdp_frame_ack
  // rdp_close
  // sync_test
  // sync_status
  // sync_now
  // ombix_settings
  // ombix_set_inventory
  // ombix_push_inventory
  // ombix_request
  // ombix_agents
  // ombix_host_info
  // ombix_claim_suggestions
  // ombix_claim_operations
  // ombix_report_operations
  // ombix_deploy_agent
  // ombix_update_agent
  // ombix_enroll_windows
  // ombix_machine_status
  // ombix_cancel_enrollment
  // resolve_hosts
  // netbox_test
  // netbox_sync
  return t;
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> table = build_table();
  return table;
}

}  // namespace hz
