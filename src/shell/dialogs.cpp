/*
 * Builds GTK file choosers from parsed options and turns the user's response into one JSON answer.
 * Both entry points prepare the chooser (mode, filters, starting place) and hand it to run, which
 * shows it and returns at once. The dialog, the mode and the reply travel together in a
 * heap-allocated DialogCall whose pointer is the signal's user data; on_response takes it back,
 * answers and frees it.
 */
#include "shell/dialogs.hpp"

#include <filesystem>
#include <memory>

#include "shell/shell_glib.hpp"

namespace hz::shell {

namespace {

// Keeps the reference to the native dialog. A GtkNativeDialog is no widget that GTK would keep
// alive as a toplevel, so this must last until the response.
struct DialogCall {
  GObjectPtr<GtkFileChooserNative> dialog;
  bool multiple = false;
  Reply reply;
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string label = f.name;
    for (const auto& ext : f.extensions) {
      // "*" alone becomes the pattern "*", not "*.*", so names without a dot match too.
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Case-insensitive pattern: "hxv" matches "*.[hH][xX][vV]".
      std::string pattern = "*.";
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
          // A bracketed glob character stands for itself: "a*" gives "*.[aA][*]".
          pattern += '[';
          pattern += c;
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_filter_set_name(filter, label.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
}

void place_default(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  if (default_path.empty()) return;
  std::filesystem::path p(default_path);
  std::error_code ec;
  // The error_code overloads do not throw, so a path that cannot be examined counts as absent.
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  // For saving, "/home/u/a.hxv" fills in the name "a.hxv" even if there is no such file yet; for
  // opening, the file is selected only if it exists.
  if (saving && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Stays null for every response but accept, closing the dialog included.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      answer = Json::array();
      // The caller owns both the list and its strings; push_back copies each string before it is
      // freed.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it; it = it->next) {
        answer.push_back(static_cast<const char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    } else if (GCharPtr name(gtk_file_chooser_get_filename(chooser)); name) {
      answer = name.get();
    }
  }
  call->reply(std::move(answer));
}

void run(GtkFileChooserNative* raw, bool multiple, Reply reply) {
  auto call = std::make_unique<DialogCall>(DialogCall{adopt(raw), multiple, std::move(reply)});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(raw), TRUE);
  g_signal_connect(raw, "response", G_CALLBACK(on_response), call.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw));
  call.release();  // on_response takes it back
}

}  // namespace

void show_open_dialog(GtkWindow* parent, OpenDialogOptions o, Reply reply) {
  auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !o.title.empty() ? o.title : (o.directory ? "Choisir un dossier" : "Ouvrir");
  // The underscore marks the following letter as the button's mnemonic.
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parent, action, "_Ouvrir", "_Annuler");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!o.directory) add_filters(chooser, o.filters);
  place_default(chooser, o.default_path, false);
  run(d, o.multiple, std::move(reply));
}

void show_save_dialog(GtkWindow* parent, SaveDialogOptions o, Reply reply) {
  std::string title = !o.title.empty() ? o.title : "Enregistrer";
  GtkFileChooserNative* d =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, o.filters);
  place_default(chooser, o.default_path, true);
  run(d, false, std::move(reply));
}

}  // namespace hz::shell
