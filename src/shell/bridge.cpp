/*
 * Connects the page's script to the native command handler. A page message passes the origin check
 * in on_message(), is read in handle(), and either acts on a channel in the Outbox or becomes a
 * PendingCall given to the handler. Answers and events go back through the Outbox, which schedules
 * a flush on the main thread and has deliver() evaluate the resulting script. Outbox references
 * held elsewhere can outlive the Bridge, so the destructor shuts it down first.
 */
#include "shell/bridge.hpp"

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "common/secret.hpp"
#include "shell/bridge_call.hpp"
#include "shell/bridge_script.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_glib.hpp"

namespace hz::shell {

namespace {

// One page call; answers exactly once, and a call dropped without answer still settles the promise.
class PendingCall {
 public:
  // The generation is taken when the call arrives, so a late answer still carries the number of
  // the document that asked.
  PendingCall(std::weak_ptr<Outbox> box, std::uint64_t generation, std::uint64_t id)
      : box_(std::move(box)), generation_(generation), id_(id) {}
  ~PendingCall() {
    // Runs when the last copy of the reply function is gone, for instance when a handler returns
    // without keeping or calling it.
    if (!done_.load()) answer(Answer(make_error("la commande s'est terminée sans réponse")));
  }
  void answer(const Answer& a) {
    // The exchange lets one caller through even if two threads answer at once; later answers are
    // ignored.
    if (done_.exchange(true)) return;
    if (auto b = box_.lock()) b->answer(generation_, id_, a);
  }

 private:
  std::weak_ptr<Outbox> box_;
  std::uint64_t generation_;
  std::uint64_t id_;
  std::atomic<bool> done_{false};
};

using DoneFn = std::function<void()>;

void on_script_done(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes back the function that deliver() released, so it is freed on leaving.
  std::unique_ptr<DoneFn> done(static_cast<DoneFn*>(data));
  GError* raw = nullptr;
  // Value and error are both discarded: done runs whether the script succeeded or threw, so the
  // outbox hears of the end either way.
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &raw)) g_object_unref(v);
  GErrorPtr err(raw);
  (*done)();
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, CommandHandler handler)
    : view_(view), content_(webkit_web_view_get_user_content_manager(view)), handler_(std::move(handler)) {
  outbox_ = Outbox::create(
      [](std::weak_ptr<Outbox> weak) {
        // The outbox may ask for a flush from any thread, while WebKit must be used on the main
        // one. The weak reference turns a flush that comes too late into nothing.
        post_to_main([weak] {
          if (auto b = weak.lock()) b->flush();
        });
      },
      [this](const std::string& script, std::function<void()> done) { deliver(script, std::move(done)); });

  const char* allow[] = {"zuvova://app/*", nullptr};
  // Injected into the top frame alone and before the document's own scripts, so the page finds the
  // bridge ready when it starts.
  WebKitUserScript* script = webkit_user_script_new(std::string(bridge_page_script()).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content_, std::string(kBridgeHandler).c_str());
  message_signal_ = g_signal_connect(content_, "script-message-received::hz", G_CALLBACK(on_message), this);
  load_signal_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

Bridge::~Bridge() {
  // Comes first because the delivery function holds a plain pointer to this object, while others
  // may still hold the outbox.
  outbox_->shutdown();
  g_signal_handler_disconnect(content_, message_signal_);
  g_signal_handler_disconnect(view_, load_signal_);
  webkit_user_content_manager_unregister_script_message_handler(content_, std::string(kBridgeHandler).c_str());
}

void Bridge::emit(const std::string& event, const nlohmann::json& payload) {
  outbox_->emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Bridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // Only the app's own page may reach the core.
  const char* uri = webkit_web_view_get_uri(bridge->view_);
  if (!uri || !is_app_uri(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  // Points into text without copying, so the wipe has to wait until handle() has returned.
  const std::string_view view(text.get());
  bridge->handle(view);
  // The text carried the call's arguments (vault payloads, passwords); they have been handed on.
  secure_wipe(text.get(), view.size());
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document: the old page's calls and channels are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->outbox_->reset();
}

void Bridge::handle(std::string_view text) {
  using Kind = PageMessage::Kind;
  PageMessage msg = read_page_message(text);
  switch (msg.kind) {
    case Kind::ignored: return;
    case Kind::unreadable:
      // Answered under the id that was read, so the page's promise is rejected instead of left
      // waiting.
      outbox_->answer(outbox_->generation(), msg.id, Answer(make_error(std::string(kUnreadableCallText))));
      return;
    case Kind::close_channel: outbox_->close_channel(msg.id); return;
    case Kind::channel_acks: outbox_->declare_acknowledged(msg.id); return;
    case Kind::ack_channel: outbox_->acknowledge(msg.id, msg.count); return;
    // Shares the path of a real call, because it too needs a PendingCall to report its error.
    case Kind::no_command:
    case Kind::invoke: break;
  }
  auto call = std::make_shared<PendingCall>(outbox_, outbox_->generation(), msg.id);
  if (msg.kind == Kind::no_command) {
    call->answer(Answer(make_error(std::string(kNoCommandText))));
    return;
  }
  InvokeRequest req;
  req.name = std::move(msg.command);
  // Read by the command inside the handler, or parsed by it: the text is wiped once it returns.
  req.args_text = msg.args_text;
  // An argument "__CHANNEL__:<id>" (what a channel of the page script serialises to) to the page's channel.
  req.open_channel = [weak = std::weak_ptr<Outbox>(outbox_)](std::string_view text)
      -> Result<ChannelPtr, ChannelRefFault> {
    // Text without the prefix, or the bare prefix with no id, is an ordinary argument and not a
    // faulty reference.
    if (!text.starts_with(kChannelPrefix) || text.size() == kChannelPrefix.size())
      return ChannelRefFault::not_a_reference;
    std::uint64_t n = 0;
    auto box = weak.lock();
    // n is used only after a successful parse. A bad id, a vanished outbox and a channel that
    // cannot be opened all end as unknown.
    ChannelPtr ch = box && parse_channel_id(text, n) ? box->open_channel(n) : nullptr;
    if (!ch) return ChannelRefFault::unknown;
    return ch;
  };
  // The reply function shares ownership of the call, so the handler may keep it and answer after
  // this returns.
  handler_(std::move(req), [call](Answer a) { call->answer(a); });
}

void Bridge::deliver(const std::string& script, std::function<void()> done) {
  auto holder = std::make_unique<DoneFn>(std::move(done));
  // release() passes the function to WebKit's callback, which on_script_done() then owns. The
  // length is given explicitly, so the script is not measured by a terminator.
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      on_script_done, holder.release());
}

}  // namespace hz::shell
