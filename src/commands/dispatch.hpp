#pragma once
// The boundary between the bridge and the command table: the bridge hands every call from the page
// to Dispatcher::invoke on the GTK thread; the answer comes back exactly once through Reply.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"

namespace hz {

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

// Why an argument names no channel: it is not a channel reference at all, or the bridge has no
// channel of that reference (the page went, or the reference was made up).
enum class ChannelRefFault { not_a_reference, unknown };
// How a channel argument's text, as the page sent it, becomes the bridge's channel. The form of a
// reference is the bridge's own business; the command layer only passes the text through.
using OpenChannel = std::function<Result<ChannelPtr, ChannelRefFault>(std::string_view text)>;

struct InvokeRequest {
  std::string name;
  Json args;
  OpenChannel open_channel;
};

}  // namespace hz
