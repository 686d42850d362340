#pragma once
// The window "main": a GtkWindow holding the web view, locked to the app's origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace hz::shell {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Halvex Zuvova";
  int width = 1280, height = 800;
  int min_width = 960, min_height = 600;
  bool transparent = true;
  bool developer_extras = false;
  bool automation = false;  // web view driven by WebKitWebDriver
  // How long a close waits for the page to finish its saves before the window goes anyway.
  unsigned close_wait_ms = 5000;
};

// True where the web view can draw on a GPU: a DRM render node this user may open, and no request
// for software GL. Without one (Xvfb, most virtual machines) Mesa draws on the CPU (llvmpipe).
bool gpu_render_node();

class MainWindow {
 public:
  // The view is created on the context with its own content manager (bridge script, handler).
  static Result<std::unique_ptr<MainWindow>> create(WebKitWebContext* context, const WindowSettings& settings,
                                                    GdkPixbuf* icon);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const std::string& label() const { return label_; }

  void load(const std::string& url);
  void show();
  // Unminimises and focuses (a later launch asked for the window).
  void present();
  bool is_fullscreen() const { return fullscreen_; }
  void set_fullscreen(bool on);

  // Physical size after each change of size; the full-screen flag after each change of state.
  void on_resize(std::function<void(int width, int height)> fn) { on_resize_ = std::move(fn); }
  // The user asked to close: `fn` tells the page, which answers with close_now() once its saves
  // are done. Without an answer the window closes after close_wait_ms, so a hung page cannot keep
  // the program open. With no such function set, a close request closes at once.
  void on_close_request(std::function<void()> fn) { on_close_request_ = std::move(fn); }
  // The window is to go: called once, after close_now() or the time-out.
  void on_close(std::function<void()> fn) { on_close_ = std::move(fn); }
  void close_now();

 private:
  MainWindow() = default;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_close_wait_over(gpointer);

  std::string label_;
  GtkWindow* window_ = nullptr;  // owned: destroyed in the destructor
  WebKitWebView* view_ = nullptr;  // owned by window_
  bool fullscreen_ = false;
  int last_width_ = 0, last_height_ = 0;
  std::function<void(int, int)> on_resize_;
  std::function<void()> on_close_request_;
  std::function<void()> on_close_;
  unsigned close_wait_ms_ = 0;
  guint close_timer_ = 0;  // GLib source id while a close waits for the page
  bool closing_ = false, closed_ = false;
};

}  // namespace hz::shell
