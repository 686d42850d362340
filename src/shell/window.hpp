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
};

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
  // The window was closed by the user.
  void on_close(std::function<void()> fn) { on_close_ = std::move(fn); }

 private:
  MainWindow() = default;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);

  std::string label_;
  GtkWindow* window_ = nullptr;  // owned: destroyed in the destructor
  WebKitWebView* view_ = nullptr;  // owned by window_
  bool fullscreen_ = false;
  int last_width_ = 0, last_height_ = 0;
  std::function<void(int, int)> on_resize_;
  std::function<void()> on_close_;
};

}  // namespace hz::shell
