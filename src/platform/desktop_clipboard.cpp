#include "platform/desktop_clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace hz {
namespace {

GtkClipboard* clipboard() {
  if (!gdk_display_get_default()) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

std::optional<std::string> read_clipboard_text() {
  GtkClipboard* cb = clipboard();
  if (!cb) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> text(gtk_clipboard_wait_for_text(cb), &g_free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

bool write_clipboard_text(std::string_view text) {
  GtkClipboard* cb = clipboard();
  if (!cb) return false;
  gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
  // Without a stored copy, X11 loses the text with its owner when the program ends.
  gtk_clipboard_set_can_store(cb, nullptr, 0);
  gtk_clipboard_store(cb);
  return true;
}

}  // namespace hz
