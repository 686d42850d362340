#include <memory>

#include "app/composition.hpp"
#include "commands/dispatcher.hpp"
#include "common/secret.hpp"
#include "shell/app.hpp"

int main(int argc, char** argv) {
  // Before any secret exists: no core file, no tracing or memory reading by the user's other programs.
  hz::forbid_process_dumps();
  return hz::shell::run(argc, argv, [](hz::shell::AppContext& app) -> hz::shell::CommandHandler {
    auto states = std::make_shared<hz::States>(hz::make_states());
    auto dispatcher = std::make_shared<hz::Dispatcher>(*states, app.runtime, app.handle, hz::command_table());
    return [states, dispatcher](hz::InvokeRequest request, hz::Reply reply) {
      dispatcher->invoke(std::move(request), std::move(reply));
    };
  });
}
