#pragma once
// The composition root: the one place that names every feature. A new subsystem adds its state to
// make_states() (app/make_states.cpp) and the line that appends its rows to the command list
// (app/command_list.cpp); nothing else outside its own folder changes.
#include <span>

#include "commands/command_table.hpp"
#include "commands/states.hpp"

namespace hz {

// All six states, empty, made in the order of States.
States make_states();

// The live rows, in the order of the front end's command list.
std::span<const CommandRow> command_table();

}  // namespace hz
