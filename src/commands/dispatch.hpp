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

// The arguments come either as a tree (`args`) or, from the bridge, as the text the page sent
// (`args_text`, checked to be JSON, `args` left null). The text lives only while the handler runs:
// a command that reads it does so before the handler returns, any other gets the parsed tree.
struct InvokeRequest {
  std::string name;
  Json args;
  OpenChannel open_channel;
  std::string_view args_text = {};
};

// For a handler that reads the tree: parses the argument text, when there is one, into `args`.
inline void parse_args_text(InvokeRequest& request) {
  if (request.args_text.empty()) return;
  request.args = Json::parse(request.args_text, nullptr, false);
  if (request.args.is_discarded()) request.args = nullptr;
  request.args_text = {};
}

}  // namespace hz
