/*
 * Adds the command row whose handler passes the connectionId text to the launcher with its default
 * options.
 */
#include "rdp/rdp_launch_rows.hpp"

#include "rdp/rdp_launch.hpp"

namespace hz {

void append_rdp_launch_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(main_row(
      "launch_session", {StateId::app},
      [](CommandEnv env, std::string id) { return to_answer(launch_session(*env.states.app, id)); },
      text("connectionId")));
}

}  // namespace hz
