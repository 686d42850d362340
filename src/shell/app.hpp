#pragma once
// Start-up and the running application: single-instance guard, deep links, dialogs, the command
// handler (states and dispatcher, made by the caller), the configuration, the window and the loop.
#include <functional>

#include "common/runtime.hpp"
#include "shell/bridge.hpp"
#include "commands/dispatch.hpp"

namespace hz::shell {

struct AppContext {
  Runtime& runtime;
  AppHandle& handle;
};

// Builds the handler of the application's own commands (everything but "plugin:"); called once,
// after the single-instance guard and before the window exists. The handler is dropped after the
// runtime has stopped.
using CommandFactory = std::function<CommandHandler(AppContext&)>;

// Environment variable that lets WebKitWebDriver drive the window (tests only).
inline constexpr const char* kAutomationEnv = "HZ_AUTOMATION";

// The whole program; answers the process exit status.
int run(int argc, char** argv, const CommandFactory& make_commands);

}  // namespace hz::shell
