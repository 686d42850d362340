/*
 * Decides which plugin commands the page may call and carries out the supported ones through
 * ShellServices. run_shell_command first looks the name up in the sorted grant list, then picks a
 * branch by exact name; a name that is granted but has no branch gets its own error. Dialog
 * arguments are checked and copied into an options struct before the service is called, and the
 * reply then moves to the service, which has to answer. The other branches reply before returning.
 */
#include "shell/shell_commands.hpp"

#include <algorithm>
#include <array>

namespace hz::shell {

namespace {

// Sorted, for binary search.
constexpr std::array<std::string_view, 101> kGranted = [] {
  // The size is written twice and must equal the number of names: an extra name does not compile,
  // and a missing one leaves an empty entry that would count as granted.
  std::array<std::string_view, 101> a{
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
      "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
      "plugin:app|tauri_version",
      "plugin:deep-link|get_current",
      "plugin:dialog|open", "plugin:dialog|save",
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
      "plugin:resources|close",
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
      "plugin:tray|set_tooltip", "plugin:tray|set_visible",
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
      "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
      "plugin:window|inner_size", "plugin:window|is_always_on_top", "plugin:window|is_closable",
      "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
      "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
      "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
      "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
      "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
      "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
      "plugin:window|internal_toggle_maximize", "plugin:window|close", "plugin:window|minimize",
      "plugin:window|maximize", "plugin:window|set_fullscreen", "plugin:window|set_title",
      "plugin:window|start_dragging",
  };
  // The list is grouped for reading, not ordered: "plugin:app|tauri_version" comes after
  // "plugin:app|version". Sorting inside the constexpr initialiser happens during compilation, so
  // lookups need no start-up work.
  std::sort(a.begin(), a.end());
  return a;
}();

// Tauri-style arguments put the options under "options"; a flat object is read the same way.
const Json& options_of(const Json& args) {
  // {"options":{"title":"A"}} and {"title":"A"} read alike. An "options" that is no object is
  // passed over, so {"options":5} yields the outer object and with it the defaults. The result
  // refers into args, which must outlive it.
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return args;
}

Error bad_argument(std::string_view key, std::string_view command) {
  return make_error("argument " + guillemets(key) + " invalide pour la commande " + guillemets(command));
}

Status read_text(const Json& o, const char* key, std::string& out, std::string_view command) {
  auto it = o.find(key);
  // An absent or null key leaves out untouched, so the caller's default stands; only a value of
  // another type is an error.
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return bad_argument(key, command);
  out = it->get<std::string>();
  return {};
}

Status read_flag(const Json& o, const char* key, bool& out, std::string_view command) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  // Numbers and text are not converted: 1 and "true" are both refused.
  if (!it->is_boolean()) return bad_argument(key, command);
  out = it->get<bool>();
  return {};
}

// Filters are appended in the order given. A wrong type inside refuses the whole command; the
// error names "filters", except that a wrong filter name is reported as "name".
Status read_filters(const Json& o, std::vector<FileFilter>& out, std::string_view command) {
  auto it = o.find("filters");
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_array()) return bad_argument("filters", command);
  for (auto& f : *it) {
    if (!f.is_object()) return bad_argument("filters", command);
    FileFilter filter;
    HZ_TRY(read_text(f, "name", filter.name, command));
    auto ext = f.find("extensions");
    // A filter without extensions is kept, with an empty list.
    if (ext != f.end() && !ext->is_null()) {
      if (!ext->is_array()) return bad_argument("filters", command);
      for (auto& e : *ext) {
        if (!e.is_string()) return bad_argument("filters", command);
        filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return {};
}

}  // namespace

std::span<const std::string_view> granted_shell_commands() { return kGranted; }

bool is_granted_shell_command(std::string_view name) {
  // The search relies on the same ordering as the sort; the match is exact, so letter case counts.
  return std::binary_search(kGranted.begin(), kGranted.end(), name);
}

// substr stops at the end of a short name, so "plug" is compared as it is and gives false.
bool is_shell_command(std::string_view name) { return name.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

Result<OpenDialogOptions> parse_open_options(const Json& args) {
  constexpr std::string_view cmd = "plugin:dialog|open";
  const Json& o = options_of(args);
  OpenDialogOptions out;
  // Null arguments mean all defaults, while an array, text or number is refused.
  if (!o.is_object()) return o.is_null() ? Result<OpenDialogOptions>(out) : bad_argument("options", cmd);
  HZ_TRY(read_text(o, "title", out.title, cmd));
  HZ_TRY(read_text(o, "defaultPath", out.default_path, cmd));
  HZ_TRY(read_flag(o, "directory", out.directory, cmd));
  HZ_TRY(read_flag(o, "multiple", out.multiple, cmd));
  HZ_TRY(read_filters(o, out.filters, cmd));
  return out;
}

Result<SaveDialogOptions> parse_save_options(const Json& args) {
  constexpr std::string_view cmd = "plugin:dialog|save";
  const Json& o = options_of(args);
  SaveDialogOptions out;
  if (!o.is_object()) return o.is_null() ? Result<SaveDialogOptions>(out) : bad_argument("options", cmd);
  HZ_TRY(read_text(o, "title", out.title, cmd));
  HZ_TRY(read_text(o, "defaultPath", out.default_path, cmd));
  HZ_TRY(read_filters(o, out.filters, cmd));
  return out;
}

void run_shell_command(ShellServices& services, const InvokeRequest& request, Reply reply) {
  const std::string& name = request.name;
  if (!is_granted_shell_command(name)) {
    reply(make_error("commande " + guillemets(name) + " non autorisée pour la fenêtre «main»"));
    return;
  }
  if (name == "plugin:deep-link|get_current") {
    auto link = services.current_deep_link();
    reply(link ? Json::array({*link}) : Json(nullptr));
  } else if (name == "plugin:window|is_fullscreen") {
    reply(Json(services.is_fullscreen()));
  } else if (name == "plugin:window|set_fullscreen") {
    // Unlike the dialog flags, this one has no default: a missing or null value is an error and
    // the window stays as it is.
    auto v = request.args.is_object() ? request.args.find("value") : request.args.end();
    if (!request.args.is_object() || v == request.args.end() || !v->is_boolean()) {
      reply(bad_argument("value", name));
      return;
    }
    services.set_fullscreen(v->get<bool>());
    reply(Json(nullptr));
  } else if (name == "plugin:window|close") {
    // The answer goes first, because the page waiting for it goes away with the window.
    reply(Json(nullptr));
    services.close_window();
  } else if (name == "plugin:dialog|open") {
    auto o = parse_open_options(request.args);
    if (!o) {
      reply(o.error());
      return;
    }
    // The reply is moved away here, so nothing after this may use it.
    services.open_dialog(std::move(o.value()), std::move(reply));
  } else if (name == "plugin:dialog|save") {
    auto o = parse_save_options(request.args);
    if (!o) {
      reply(o.error());
      return;
    }
    services.save_dialog(std::move(o.value()), std::move(reply));
  } else {
    // Reached by names such as "plugin:window|minimize", which are on the list but have no branch
    // above.
    reply(make_error("commande " + guillemets(name) + " non prise en charge par cette application"));
  }
}

}  // namespace hz::shell
