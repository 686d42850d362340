#pragma once
// The native half of the bridge between the page and the core: the page script, the message handler
// that turns page calls into InvokeRequests, and the outbox that carries answers, channel messages
// and events back. Lives on the GTK main thread; answers, pushes and events may come from any thread.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "common/channel.hpp"
#include "shell/bridge_outbox.hpp"
#include "commands/dispatch.hpp"

namespace hz::shell {

using CommandHandler = std::function<void(InvokeRequest, Reply)>;

class Bridge final : public EventSink {
 public:
  // Installs the page script and the message handler on the view's content manager. Calls are
  // answered only while the view shows a page of the app's origin.
  Bridge(WebKitWebView* view, CommandHandler handler);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void emit(const std::string& event, const nlohmann::json& payload) override;
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void handle(std::string_view text);
  void deliver(const std::string& script, std::function<void()> done);

  WebKitWebView* view_;  // owned by the window
  WebKitUserContentManager* content_;
  CommandHandler handler_;
  std::shared_ptr<Outbox> outbox_;
  gulong message_signal_ = 0;
  gulong load_signal_ = 0;
};

}  // namespace hz::shell
