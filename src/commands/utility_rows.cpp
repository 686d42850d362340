/*
 * Adds five rows to the command table, each tying a command name to a lambda over a plain
 * function. Results that can fail go through to_answer; the device id and the folder test have no
 * error to report and are wrapped as Json directly.
 */
#include "commands/utility_rows.hpp"

#include "commands/settings_file.hpp"
#include "commands/utility_commands.hpp"

namespace hz {

void append_utility_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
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
}

}  // namespace hz
