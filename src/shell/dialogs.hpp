#pragma once
// Native open and save dialogs (GtkFileChooserNative: the portal where there is one, GTK's own
// dialog otherwise). They run without blocking the main loop and answer through the Reply.
#include <gtk/gtk.h>

#include "shell/shell_commands.hpp"

namespace hz::shell {

// Answers null when cancelled, a path, or a list of paths when several may be chosen.
void show_open_dialog(GtkWindow* parent, OpenDialogOptions options, Reply reply);
// Answers null or the chosen path; choosing an existing file asks before overwriting it.
void show_save_dialog(GtkWindow* parent, SaveDialogOptions options, Reply reply);

}  // namespace hz::shell
