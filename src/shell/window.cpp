#include "shell/window.hpp"

#include "shell/scheme.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hz::shell {

namespace {

// With preconnection on, WebKit connects to a link's host as soon as a click starts its navigation,
// before the navigation policy can refuse it. Besides turning that off, a click (middle and keyboard
// ones included) on a link off the app's origin is stopped in the page, ahead of every other
// listener, so no navigation starts whatever a WebKit version does ahead of a navigation.
constexpr std::string_view kLinkGuardScript = R"JS((() => {
  "use strict";
  const isApp = (raw) => {
    try {
      const u = new URL(raw, document.baseURI);
      return u.protocol === "zuvova:" && u.host === "app" && u.port === "" && u.username === "" && u.password === "";
    } catch (e) {
      return false;
    }
  };
  const guard = (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element) || (node.localName !== "a" && node.localName !== "area")) continue;
      const href = node.getAttribute("href") ?? node.getAttributeNS("http://www.w3.org/1999/xlink", "href");
      if (href === null) continue;
      if (!isApp(href)) event.preventDefault();
      return;
    }
  };
  for (const type of ["click", "auxclick"]) window.addEventListener(type, guard, true);
})();
)JS";

// Off: the hints that make WebKit resolve names or connect ahead of any request, since every load
// is the app's own (the old enable-dns-prefetching setting does nothing any more: the features are
// what counts). On without a GPU: compositing only what changed, since on a software rasteriser
// every full frame costs all its threads (a blinking cursor in an idle terminal cost 10% of a core
// against under 4% with it, with output and echo unchanged).
void choose_features(WebKitSettings* settings, bool gpu) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(f);
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch" || id == "LinkPreconnectEarlyHints" || id == "LinkPrefetch")
      webkit_settings_set_feature_enabled(settings, f, FALSE);
    if (id == "UseDamagingInformationForCompositing" && !gpu) webkit_settings_set_feature_enabled(settings, f, TRUE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

bool gpu_render_node() {
  if (const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE"); soft && *soft && std::string_view(soft) != "0")
    return false;
  for (int n = 128; n < 192; ++n) {
    const std::string node = "/dev/dri/renderD" + std::to_string(n);
    if (::access(node.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(WebKitWebContext* context, const WindowSettings& s,
                                                       GdkPixbuf* icon) {
  std::unique_ptr<MainWindow> w(new MainWindow());
  w->label_ = s.label;
  w->close_wait_ms_ = s.close_wait_ms;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return make_error("fenêtre impossible à créer");
  w->window_ = GTK_WINDOW(win);
  gtk_window_set_title(w->window_, s.title.c_str());
  gtk_window_set_role(w->window_, s.label.c_str());
  gtk_window_set_default_size(w->window_, s.width, s.height);
  GdkGeometry hints{};
  hints.min_width = s.min_width;
  hints.min_height = s.min_height;
  gtk_window_set_geometry_hints(w->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(w->window_, icon);

  bool transparent = false;
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // Without a compositor an RGBA visual shows garbage where the page is clear: stay opaque then.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
      transparent = true;
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, s.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, s.developer_extras);
  // WebGL on the CPU (llvmpipe) is dearer than the page's other renderers, and the page cannot
  // tell: WebKit names every renderer "Apple GPU". So WebGL is there only with a GPU.
  const bool gpu = gpu_render_node();
  choose_features(settings, gpu);
  webkit_settings_set_enable_webgl(settings, gpu ? TRUE : FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* guard = webkit_user_script_new(std::string(kLinkGuardScript).c_str(),
                                                   WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, guard);
  webkit_user_script_unref(guard);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            s.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!view) return make_error("vue web impossible à créer");
  w->view_ = WEBKIT_WEB_VIEW(view);
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_state), w.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  return w;
}

MainWindow::~MainWindow() {
  if (close_timer_) g_source_remove(close_timer_);
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void MainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::present() {
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
      // Every frame stays on the app's origin: any foreign page would reach every command.
      if (uri && is_app_uri(uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean MainWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  int scale = gtk_widget_get_scale_factor(widget);
  int width = event->width * scale, height = event->height * scale;
  if ((width != w->last_width_ || height != w->last_height_) && w->on_resize_) {
    w->last_width_ = width;
    w->last_height_ = height;
    w->on_resize_(width, height);
  }
  return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  bool now = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  bool changed = now != w->fullscreen_;
  w->fullscreen_ = now;
  // The page re-reads the full-screen state on resize; the state may land after the new size.
  if (changed && w->on_resize_ && w->last_width_) w->on_resize_(w->last_width_, w->last_height_);
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (!w->on_close_request_) {
    w->close_now();
  } else if (!w->closing_) {
    // A second request while the page saves keeps waiting: the time-out bounds it.
    w->closing_ = true;
    w->close_timer_ = g_timeout_add(w->close_wait_ms_, on_close_wait_over, w);
    w->on_close_request_();
  }
  return TRUE;  // the owner decides when the window goes
}

gboolean MainWindow::on_close_wait_over(gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->close_timer_ = 0;
  w->close_now();
  return G_SOURCE_REMOVE;
}

void MainWindow::close_now() {
  if (close_timer_) {
    g_source_remove(close_timer_);
    close_timer_ = 0;
  }
  if (closed_) return;
  closed_ = true;
  if (on_close_) on_close_();
}

}  // namespace hz::shell
