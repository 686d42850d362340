// The real shell with a small command table of its own, for end-to-end tests and the bridge
// benchmark: echo on the GTK thread and on the runtime, failures, streams on a channel, events.
#include <asio.hpp>

#include <string>

#include "common/channel.hpp"
#include "shell/app.hpp"

namespace {

using hz::Json;

asio::awaitable<void> stream(hz::ChannelPtr channel, std::size_t count, std::size_t size, std::size_t window,
                             hz::Reply reply) {
  std::string pad(size, 'x');
  std::size_t sent = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Held back while the page lags, as session tasks do.
    co_await hz::wait_below(*channel, window);
    std::string text = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}";
    if (!channel->push(std::move(text))) break;
    ++sent;
  }
  channel.reset();  // the end notice follows the last message
  reply(Json(sent));
}

}  // namespace

int main(int argc, char** argv) {
  return hz::shell::run(argc, argv, [](hz::shell::AppContext& app) -> hz::shell::CommandHandler {
    return [&app](hz::InvokeRequest req, hz::Reply reply) {
      hz::parse_args_text(req);
      const Json& a = req.args;
      if (req.name == "test_echo") {
        reply(a);
      } else if (req.name == "test_echo_async") {
        asio::post(app.runtime.io(), [a, reply] { reply(Json{{"echo", a}, {"onRuntime", true}}); });
      } else if (req.name == "test_fail") {
        reply(hz::make_error("échec demandé : " + hz::guillemets(a.value("why", std::string("test")))));
      } else if (req.name == "test_emit") {
        std::string event = a.value("event", std::string("test://event"));
        Json payload = a.value("payload", Json());
        asio::post(app.runtime.io(), [&app, event, payload, reply] {
          app.handle.events().emit(event, payload);
          reply(Json(nullptr));
        });
      } else if (req.name == "test_stream") {
        auto found = req.open_channel(a.value("onEvent", std::string()));
        hz::ChannelPtr ch = found ? *found : nullptr;
        if (!ch) {
          reply(hz::make_error("canal absent"));
          return;
        }
        app.runtime.spawn(stream(std::move(ch), a.value("count", std::size_t(0)), a.value("size", std::size_t(0)),
                                 a.value("window", std::size_t(256)), std::move(reply)));
      } else {
        reply(hz::make_error("commande inconnue : " + req.name));
      }
    };
  });
}
