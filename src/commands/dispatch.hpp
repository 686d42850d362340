#pragma once
// The boundary between the bridge and the command table: the bridge hands every call from the page
// to Dispatcher::invoke on the GTK thread; the answer comes back exactly once through Reply.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"

namespace hz {

using Json = nlohmann::json;
using Answer = Result<Json>;
// Thread-safe; the shell marshals it back to the page. Called exactly once per call.
using Reply = std::function<void(Answer)>;

// What the running application offers to commands (stand-in for the shell's application handle).
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual std::filesystem::path app_data_dir() const = 0;
  virtual EventSink& events() = 0;
  // Runs fn on the GTK main thread (clipboard and other toolkit work).
  virtual void post_main(std::function<void()> fn) = 0;
};

struct InvokeRequest {
  std::string name;
  Json args;
  // Turns a "__CHANNEL__:<id>" argument into the bridge's channel; empty when the id is unknown.
  std::function<ChannelPtr(std::string_view id)> open_channel;
};

}  // namespace hz
