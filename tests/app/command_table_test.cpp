// The live command table against the 65 names of the front end's command list, in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "app/composition.hpp"

namespace hz {
namespace {

// Compares the rows of command_table() with a fixed list of 65 names and run modes. The table may
// leave names out, but a row it has must be unique, be on the list, follow its order and carry its
// run mode. Names without a row don't fail the test; they are printed as not yet live. A new
// command therefore needs its entry in kCommands at the matching place, and the number 65 changed
// in the check and in the printed text.
struct Expected {
  const char* name;
  RunMode mode;
};

constexpr RunMode M = RunMode::main, T = RunMode::task, B = RunMode::task_blocking;

const Expected kCommands[] = {
    {"get_device_id", M},          {"clipboard_read_text", M},     {"clipboard_write_text", M},
    {"local_is_dir", M},           {"open_external_url", M},       {"launch_session", M},
    {"get_vault_startup", M},      {"create_vault", M},            {"unlock_vault", M},
    {"lock_vault", M},             {"save_vault", M},              {"change_master_password", M},
    {"biometric_status", B},       {"biometric_enroll", B},        {"biometric_unlock", B},
    {"biometric_disable", B},      {"ssh_open", T},                {"ssh_write", M},
    {"ssh_resize", M},             {"ssh_close", M},               {"ssh_host_info", T},
    {"ssh_posix_shell", T},        {"ssh_list_keys", M},           {"ssh_key_generate", B},
    {"ssh_key_import", B},         {"ssh_key_export", M},          {"ssh_key_deploy", T},
    {"ssh_key_list_remote", T},    {"ssh_key_remove_remote", T},   {"probe_hosts", T},
    {"sftp_open", T},              {"sftp_list", T},               {"sftp_download", T},
    {"sftp_download_dir", T},      {"sftp_upload", T},             {"sftp_upload_dir", B},
    {"sftp_mkdir", T},             {"sftp_remove", T},             {"sftp_rename", T},
    {"sftp_close", T},             {"rdp_open", T},                {"rdp_input", M},
    {"rdp_resize", M},             {"rdp_frame_ack", M},           {"rdp_close", M},
    {"sync_test", T},              {"sync_status", M},             {"sync_now", T},
    {"ombix_settings", M},         {"ombix_set_inventory", T},     {"ombix_push_inventory", T},
    {"ombix_request", T},          {"ombix_agents", T},            {"ombix_host_info", T},
    {"ombix_claim_suggestions", T}, {"ombix_claim_operations", T}, {"ombix_report_operations", T},
    {"ombix_deploy_agent", T},     {"ombix_update_agent", T},      {"ombix_enroll_windows", T},
    {"ombix_machine_status", T},   {"ombix_cancel_enrollment", T}, {"resolve_hosts", T},
    {"netbox_test", T},            {"netbox_sync", T},
};

TEST(CommandTable, LiveRowsFollowTheCommandListInOrder) {
  ASSERT_EQ(std::size(kCommands), 65u);
  auto table = command_table();
  std::size_t next = 0;
  std::vector<std::string> live, waiting;
  std::set<std::string_view> seen;
  for (const auto& row : table) {
    EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
    // The search goes forward from the last match. If the table held get_device_id and then
    // local_is_dir, the second search would start at 1, pass the two clipboard names and stop at
    // 3, setting next to 4. A clipboard row after that would run to the end of the list and be
    // reported.
    std::size_t at = next;
    while (at < std::size(kCommands) && row.name != kCommands[at].name) ++at;
    // Has to stop the test, since the next line reads kCommands[at] and an index of 65 would be
    // past the end.
    ASSERT_LT(at, std::size(kCommands)) << row.name << " is unknown or out of order";
    EXPECT_EQ(row.mode, kCommands[at].mode) << row.name;
    next = at + 1;
  }
  // Both vectors are lvalues, so the conditional yields the chosen one itself and the name is
  // added to it, not to a copy.
  for (const auto& c : kCommands) (seen.contains(c.name) ? live : waiting).push_back(c.name);
  std::cout << "live commands (" << live.size() << "/65):";
  for (const auto& n : live) std::cout << ' ' << n;
  std::cout << "\nnot yet live (" << waiting.size() << "):";
  for (const auto& n : waiting) std::cout << ' ' << n;
  std::cout << '\n';
  // Puts the number of live commands into GoogleTest's result report, beside the printed lists.
  RecordProperty("live", static_cast<int>(live.size()));
}

}  // namespace
}  // namespace hz
