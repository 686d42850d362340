#pragma once
// Turns each call of the page into a call of the command's owner: exact-name lookup in the command
// table, the states it takes, its arguments, and where it runs. Every call is answered exactly once.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/runtime.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "commands/states.hpp"

namespace hz {

class Dispatcher {
 public:
  // states, runtime, app and table must outlive the dispatcher and every task it started.
  Dispatcher(States& states, Runtime& runtime, AppHandle& app, std::span<const CommandRow> table);

  // Called on the GTK thread, once per call, in arrival order. A main command has answered when this
  // returns; a task command answers later from the runtime. An unknown name is answered with the
  // shell's not-found text.
  void invoke(InvokeRequest request, Reply reply);
  bool knows(std::string_view name) const;

 private:
  States& states_;
  Runtime& runtime_;
  AppHandle& app_;
  std::unordered_map<std::string_view, const CommandRow*> rows_;
};

}  // namespace hz
