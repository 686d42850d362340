/*
 * Turns GTK drag signals on the web view into enter, over, drop and leave events. The first motion
 * of a file drag from outside asks for its URI list, and on_data sends the enter event when the
 * list arrives; later motions send over events. A drop asks for the list again with dropping_ set,
 * which makes on_data send the drop event instead. A leave is held back in an idle callback that a
 * following motion or drop cancels. The fields entered_, dropping_ and leave_source_ together tell
 * where the drag stands.
 */
#include "shell/file_drop.hpp"

#include "shell/shell_glib.hpp"

namespace hz::shell {

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& u : uris) {
    // Lines starting with "#" are comments in the text/uri-list format.
    if (u.empty() || u[0] == '#') continue;
    GError* raw = nullptr;
    char* host_raw = nullptr;
    GCharPtr path(g_filename_from_uri(u.c_str(), &host_raw, &raw));
    GCharPtr host(host_raw);
    GErrorPtr err(raw);
    // A file of another machine has no local path.
    bool local = !host || !*host.get() || g_ascii_strcasecmp(host.get(), "localhost") == 0 ||
                 g_ascii_strcasecmp(host.get(), g_get_host_name()) == 0;
    if (path && local) out.emplace_back(path.get());
  }
  return out;
}

namespace {
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }
}  // namespace

FileDrop::FileDrop(WebKitWebView* view, Emit emit) : view_(GTK_WIDGET(view)), emit_(std::move(emit)) {
  signals_.push_back(g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this));
  signals_.push_back(g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this));
  signals_.push_back(g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this));
  signals_.push_back(g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this));
}

FileDrop::~FileDrop() {
  // The idle callback and the handlers hold a raw this pointer, so they must go with the object.
  // The view must still exist here, as no reference to it is kept.
  if (leave_source_) g_source_remove(leave_source_);
  for (auto id : signals_) g_signal_handler_disconnect(view_, id);
}

bool FileDrop::ours(GtkWidget*, GdkDragContext* context) const {
  if (gtk_drag_get_source_widget(context)) return false;  // a drag inside this program
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

Json FileDrop::position(int x, int y) const {
  // Widget coordinates are logical pixels; at scale 2, (100, 40) becomes (200, 80).
  int scale = gtk_widget_get_scale_factor(view_);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (!self->ours(widget, context)) return FALSE;
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  if (!self->entered_) {
    self->entered_ = true;
    // A drop whose data never came must not turn this enter into a drop.
    self->dropping_ = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // the enter event follows with the paths
  } else {
    self->emit_(kDragOverEvent, Json{{"position", self->position(x, y)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (!self->ours(widget, context)) return FALSE;
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->dropping_ = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (!self->ours(widget, context) || !self->entered_) return;
  // This signal has no return value that could end the emission, so it is stopped by name before
  // the view's own handler runs.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop; only a leave with no drop after it counts.
  if (!self->leave_source_)
    self->leave_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* s = static_cast<FileDrop*>(data);
          s->leave_source_ = 0;
          if (!s->dropping_ && s->entered_) {
            s->entered_ = false;
            s->emit_(kDragLeaveEvent, Json(nullptr));
          }
          return G_SOURCE_REMOVE;
        },
        self);
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                       guint time, gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (!self->ours(widget, context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  Json paths = local_paths_from_uris(uris);
  if (self->dropping_) {
    self->dropping_ = false;
    self->entered_ = false;
    self->emit_(kDragDropEvent, Json{{"paths", std::move(paths)}, {"position", self->position(x, y)}});
    // Success without deletion: the source keeps its files, as the drag was a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    self->emit_(kDragEnterEvent, Json{{"paths", std::move(paths)}, {"position", self->position(x, y)}});
  }
}

}  // namespace hz::shell
