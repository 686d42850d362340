#pragma once
// Files dropped from outside onto the web view reach the page as shell events with their local
// paths (a DOM File carries none), and never navigate the view to a file:// address. Drags that start
// inside the page stay the page's own.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"

namespace hz::shell {

inline constexpr std::string_view kDragEnterEvent = "window://drag-enter";
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";

// Local paths of a text/uri-list; other schemes and malformed lines are skipped.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

class FileDrop {
 public:
  using Emit = std::function<void(std::string_view event, Json payload)>;
  FileDrop(WebKitWebView* view, Emit emit);
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                      gpointer self);
  bool ours(GtkWidget* widget, GdkDragContext* context) const;
  Json position(int x, int y) const;

  GtkWidget* view_;
  Emit emit_;
  bool entered_ = false;
  bool dropping_ = false;
  guint leave_source_ = 0;
  std::vector<gulong> signals_;
};

}  // namespace hz::shell
