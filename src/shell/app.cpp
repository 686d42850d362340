/*
 * Takes the program from the single-instance claim through the main loop to teardown. run() first
 * offers the launch to an instance already running, then builds the command handler, the
 * configuration, the window and the Bridge. Page calls enter through the bridge's lambda and go to
 * GtkServices or to the application's handler; core events go out through ForwardingEvents once
 * the bridge's outbox is attached. Later launches arrive through the SingleInstance listener and
 * are posted to the main loop. Several callbacks hold plain pointers to the bridge, so teardown
 * detaches them before the bridge and the window go.
 */
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/app_paths.hpp"
#include "common/private_dir.hpp"
#include "shell/app_config.hpp"
#include "shell/deep_link.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_drop.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell_glib.hpp"
#include "shell/single_instance.hpp"
#include "shell/window.hpp"

namespace hz::shell {

namespace {

// The exit status of each start-up failure in run(); a launch handed to another instance and a
// normal end both give 0.
constexpr int kFailure = 101;
constexpr std::string_view kResizeEvent = "window://resize";
// The page runs its pending saves, then answers with "plugin:window|close".
constexpr std::string_view kCloseRequestedEvent = "window://close-requested";

int fail_run(const std::string& why) {
  std::fprintf(stderr, "error while running Halvex Zuvova: %s\n", why.c_str());
  return kFailure;
}

// Events reach the page once the bridge exists; before that there is no page to hear them.
class ForwardingEvents final : public EventSink {
 public:
  // Called with the bridge's outbox once it exists and with nullptr at teardown, after which
  // emit() drops events again.
  void attach(std::shared_ptr<Outbox> box) {
    std::lock_guard l(m_);
    box_ = std::move(box);
  }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::shared_ptr<Outbox> box;
    {
      // The lock covers just the pointer copy. The copy keeps the outbox alive through the send
      // even if attach(nullptr) runs meanwhile, and serialising a large payload does not hold up
      // other emitters.
      std::lock_guard l(m_);
      box = box_;
    }
    // With the replace handler, ill-formed UTF-8 in a payload becomes a replacement character; the
    // default handler would throw here.
    if (box) box->emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

 private:
  std::mutex m_;
  std::shared_ptr<Outbox> box_;
};

// What the command side sees of the shell. Core code gets the sink as the EventSink interface,
// while run() uses forwarding() to reach attach() on the same object.
class ShellAppHandle final : public AppHandle {
 public:
  std::filesystem::path app_data_dir() const override { return hz::app_data_dir(); }
  EventSink& events() override { return events_; }
  void post_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  ForwardingEvents& forwarding() { return events_; }

 private:
  ForwardingEvents events_;
};

// Carries out the shell commands on the window and the stored deep link. It keeps references, so
// both must outlive any command that runs through it.
class GtkServices final : public ShellServices {
 public:
  GtkServices(DeepLinks& links, MainWindow& window) : links_(links), window_(window) {}
  std::optional<std::string> current_deep_link() override { return links_.current(); }
  bool is_fullscreen() override { return window_.is_fullscreen(); }
  void set_fullscreen(bool on) override { window_.set_fullscreen(on); }
  void close_window() override { window_.close_now(); }
  void open_dialog(OpenDialogOptions o, Reply reply) override {
    show_open_dialog(window_.window(), std::move(o), std::move(reply));
  }
  void save_dialog(SaveDialogOptions o, Reply reply) override {
    show_save_dialog(window_.window(), std::move(o), std::move(reply));
  }

 private:
  DeepLinks& links_;
  MainWindow& window_;
};

// The configuration is built on a thread of its own with an 8 MiB stack.
struct ConfigJob {
  // Must outlive the configuration too, because the finished AppConfig keeps this pointer.
  const AssetPack* assets;
  std::optional<Result<AppConfig>> result;
};

void* config_thread_main(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  // The outcome, error included, travels back in the job; the thread's own return value is not
  // used.
  job->result.emplace(build_app_config(*job->assets));
  return nullptr;
}

// Answers nothing on success and the exit status on failure, so the caller can return the value as
// it is. The job may live on the caller's stack because the thread is joined before this returns.
std::optional<int> build_config_on_thread(ConfigJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t(8) << 20);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno, hence strerror(err).
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    return kFailure;
  }
  // The join is also what makes job.result readable here: the thread's writes are complete and
  // visible after it.
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "building the application configuration failed during creation: %s\n",
                 job.result ? job.result->message().c_str() : "aucun résultat");
    return kFailure;
  }
  return std::nullopt;
}

// Answers null on each failure, and run() passes that null on to MainWindow::create instead of
// stopping the start-up.
GObjectPtr<GdkPixbuf> load_icon() {
  const AssetPack& icons = icon_assets();
  const EmbeddedAsset* a = find_asset(icons, "/128x128.png");
  if (!a) return nullptr;
  auto bytes = read_asset(icons, *a);
  if (!bytes) return nullptr;
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  // Close comes first in the expression so that it runs even when the write failed; a pixbuf
  // loader must be closed before its last reference goes. With "ok && close" a failed write would
  // skip it.
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  // The loader owns the pixbuf it returns, so a reference of our own is taken before the loader is
  // released at the end of this function.
  return ok ? retain(gdk_pixbuf_loader_get_pixbuf(loader.get())) : nullptr;
}

// Hooks a WebDriver session to the existing window: when the session asks for a web view it gets
// the one already on screen, not a new one. Its address is the signals' user data, so it must stay
// in place while the loop runs.
struct Automation {
  WebKitWebView* view = nullptr;
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Automation*>(self)->view;
  }
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 1, 7, 5);
    webkit_automation_session_set_application_info(session, info);
    // The session holds its own reference to the info by now, so ours can go.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }
};

// What the loop works on; later launches reach it through a weak reference.
struct Running {
  DeepLinks links;
  MainWindow* window = nullptr;
  Bridge* bridge = nullptr;
};

// Runs on the main thread for a launch passed on by a second process. The link is stored as well
// as sent, so a page that was not yet listening can still ask for it through current_deep_link().
// A launch without a link just brings the window forward.
void on_second_instance(Running& app, const LaunchRequest& launch) {
  if (auto link = deep_link_from_args(launch.args)) {
    app.links.set_current(*link);
    if (app.bridge) app.bridge->emit(std::string(kDeepLinkEvent), Json::array({*link}));
  }
  if (app.window) app.window->present();
}

}  // namespace

namespace {
// Without a GPU, WebKit's GL painting runs on a software rasteriser and every terminal frame costs
// tens of milliseconds; its CPU painter is about twice as fast there. Set before the web process
// starts; a choice the user made stays.
void prefer_cpu_painting_without_gpu() {
  // An existing value counts as a choice whatever it is, "0" included, because only the variable's
  // presence is tested.
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || gpu_render_node()) return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}
}  // namespace

int run(int argc, char** argv, const CommandFactory& make_commands) {
  std::vector<std::string> args(argv, argv + argc);
  const char* automation_env = std::getenv(kAutomationEnv);
  // Exactly "1" turns automation on; "true" or an empty value leaves it off.
  const bool automation = automation_env && std::string_view(automation_env) == "1";
  // WebKitWebDriver adds "--automation" to the command line it starts; it is no deep link.
  if (automation) std::erase(args, std::string("--automation"));
  std::string cwd;
  {
    std::error_code ec;
    // The error_code form does not throw: if the directory has been deleted, cwd is simply empty.
    cwd = std::filesystem::current_path(ec).string();
  }

  // 1. Single-instance guard.
  auto dir = instance_dir();
  if (!dir) return fail_run(dir.message());
  auto claim = claim_single_instance(*dir, LaunchRequest{args, cwd});
  if (!claim) return fail_run(claim.message());
  // Another instance has taken the arguments and directory, so this process ends with success
  // before a runtime or window is made.
  if (std::holds_alternative<HandedOver>(*claim)) return 0;
  auto instance = std::move(std::get<std::unique_ptr<SingleInstance>>(*claim));

  // 2. Deep links: the link this launch carries becomes the current one.
  auto running = std::make_shared<Running>();
  // Stored without an event, since there is no bridge yet; the page reads it through
  // current_deep_link().
  if (auto link = deep_link_from_args(args)) running->links.set_current(*link);

  // 3-5. Dialogs need nothing before the window; then the states and the dispatcher.
  Runtime runtime;
  ShellAppHandle handle;
  AppContext context{runtime, handle};
  // Without a factory the handler stays empty, and the bridge's lambda below answers unknown
  // commands with an error.
  CommandHandler app_commands = make_commands ? make_commands(context) : CommandHandler();

  // 6. The configuration.
  ConfigJob job{&front_end_assets(), std::nullopt};
  if (auto status = build_config_on_thread(job)) {
    // From here on each early return stops the runtime first, so that the handler, a local
    // destroyed on return, goes after the tasks have stopped.
    runtime.stop();
    return *status;
  }
  // Refers into job, which therefore has to stay alive until run() ends.
  const AppConfig& config = job.result->value();

  // 7. The window and its loop.
  prefer_cpu_painting_without_gpu();
  g_set_prgname("halvex-zuvova");  // the window class the desktop entry names
  if (!gtk_init_check(nullptr, nullptr)) {
    runtime.stop();
    return fail_run("affichage indisponible");
  }
  g_set_application_name(config.product_name.c_str());

  std::filesystem::path web_data = hz::app_data_dir() / "webview";
  // Made here so they are private: WebKit would make them 0777 less the umask.
  for (const char* sub : {"data", "cache"}) (void)create_private_dirs(web_data / sub);
  auto data_manager = adopt(webkit_website_data_manager_new("base-data-directory", (web_data / "data").c_str(),
                                                            "base-cache-directory", (web_data / "cache").c_str(),
                                                            nullptr));
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // Has to come before window->load(), whose start page is served through this scheme.
  register_app_scheme(web_context.get(), *config.assets);

  // A copy, because the developer and automation switches belong to this run and the configuration
  // stays constant.
  WindowSettings ws = config.window;
#ifdef HZ_DEV
  ws.developer_extras = true;
#endif
  ws.automation = automation;
  auto icon = load_icon();
  auto made = MainWindow::create(web_context.get(), ws, icon.get());
  if (!made) {
    runtime.stop();
    return fail_run(made.message());
  }
  std::unique_ptr<MainWindow> window = std::move(made.value());
  running->window = window.get();

  Automation driver;
  if (automation) {
    driver.view = window->view();
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(Automation::on_started), &driver);
  }

  GtkServices services(running->links, *window);
  // Shell commands need their arguments parsed first; the application's handler gets the raw text
  // and reads it itself. services and app_commands are captured by reference, so they are declared
  // before the bridge.
  auto bridge = std::make_unique<Bridge>(window->view(), [&services, &app_commands](InvokeRequest req, Reply reply) {
    if (is_shell_command(req.name)) {
      parse_args_text(req);
      run_shell_command(services, req, std::move(reply));
    } else if (app_commands) {
      app_commands(std::move(req), std::move(reply));
    } else {
      reply(make_error("commande " + guillemets(req.name) + " introuvable"));
    }
  });
  running->bridge = bridge.get();
  handle.forwarding().attach(bridge->outbox());
  Bridge* b = bridge.get();
  auto drop = std::make_unique<FileDrop>(window->view(), [b](std::string_view event, Json payload) {
    b->emit(std::string(event), payload);
  });
  window->on_resize([b](int w, int h) { b->emit(std::string(kResizeEvent), Json{{"width", w}, {"height", h}}); });
  window->on_close_request([b] { b->emit(std::string(kCloseRequestedEvent), Json(nullptr)); });
  // Ends gtk_main() below, which lets run() go on to the teardown.
  window->on_close([] { gtk_main_quit(); });

  std::weak_ptr<Running> weak = running;
  instance->listen([weak](LaunchRequest launch) {
    post_to_main([weak, launch = std::move(launch)] {
      // The weak reference is locked inside the posted function, on the main thread, where
      // teardown also clears the window and bridge pointers; the two cannot interleave.
      if (auto app = weak.lock()) on_second_instance(*app, launch);
    });
  });

  // Loaded last, because the page script that the Bridge constructor installs is injected at
  // document start and must be in place by then.
  window->load(app_url(config.start_page));
  window->show();
  gtk_main();

  // Teardown: no more launches, no more deliveries, tasks stopped before the commands go, and
  // nothing left pointing at the bridge or the view when the window is destroyed.
  instance.reset();
  running->bridge = nullptr;
  running->window = nullptr;
  // Tasks may still emit until runtime.stop(); from here their events find no outbox and are
  // dropped.
  handle.forwarding().attach(nullptr);
  window->on_resize(nullptr);
  window->on_close_request(nullptr);
  window->on_close(nullptr);
  drop.reset();
  bridge->outbox()->shutdown();
  runtime.stop();
  app_commands = nullptr;
  // The Bridge destructor disconnects signals from the view and its content manager, so it has to
  // run while the window still exists.
  bridge.reset();
  window.reset();
  return 0;
}

}  // namespace hz::shell
