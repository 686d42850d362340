/*
 * Starts the shell with a setup function that builds the states and the dispatcher, then returns a
 * handler that shares ownership of both and passes each request on.
 */
#include <memory>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

int main(int argc, char** argv) {
  return hz::shell::run(argc, argv, [](hz::shell::AppContext& app) -> hz::shell::CommandHandler {
    auto states = std::make_shared<hz::States>(hz::make_states());
    auto dispatcher = std::make_shared<hz::Dispatcher>(*states, app.runtime, app.handle);
    return [states, dispatcher](hz::InvokeRequest request, hz::Reply reply) {
      dispatcher->invoke(std::move(request), std::move(reply));
    };
  });
}
