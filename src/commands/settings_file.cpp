/*
 * Keeps the application's settings in one JSON file in its data directory. Loading falls back to
 * default settings when the file is missing, unreadable or malformed, because parsing accepts the
 * whole document or nothing. Changes run as load, change and save under one mutex, so two of them
 * cannot overwrite each other's result. The device id is also held in memory while it cannot be
 * written, so that it stays the same between calls.
 */
#include "commands/settings_file.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/atomic_save.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "common/text.hpp"

namespace hz {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "config.json";

// Serialises read-change-write of the file across the main thread and the runtime's tasks.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// Ids made while the file could not be written, per file path.
std::map<fs::path, std::string>& unsaved_device_ids() {
  // Guarded by settings_mutex, which the caller must hold while using the map.
  static std::map<fs::path, std::string> ids;
  return ids;
}

std::string json_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// The caller must already hold settings_mutex; it is not recursive, so locking again here would
// deadlock.
Status save_unlocked(const AppHandle& app, const AppSettings& config) {
  auto path = app_settings_path(app);
  if (!path) return path.error();
  return save_app_file(*path, write_app_settings(config));
}

}  // namespace

// Unset, empty and false settings are left out, so with none set the result is "{}". With only the
// inventory flag set, the single member stands on its own indented line between the braces.
std::string write_app_settings(const AppSettings& c) {
  std::string out = "{";
  bool first = true;
  auto field = [&](std::string_view key, const std::string& value) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
  };
  if (c.last_vault_path) field("lastVaultPath", json_text(*c.last_vault_path));
  if (!c.recent.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < c.recent.size(); ++i) {
      list += i == 0 ? "\n" : ",\n";
      list += "    " + json_text(c.recent[i]);
    }
    list += "\n  ]";
    field("recent", list);
  }
  if (c.device_id) field("deviceId", json_text(*c.device_id));
  if (c.ombix_inventory) field("ombixInventory", "true");
  out += first ? "}" : "\n}";
  return out;
}

std::optional<AppSettings> parse_app_settings(std::string_view text) {
  using nlohmann::json;
  // The JSON reader skips a byte-order mark; this file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parsed tree holds one value per key, so repeats have to be noticed while parsing. Depth 1
  // limits the watch to the outermost object's keys.
  bool duplicate = false;
  std::vector<std::string> top_keys;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (std::find(top_keys.begin(), top_keys.end(), k) != top_keys.end()) duplicate = true;
      top_keys.push_back(k);
    }
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  static const std::vector<std::string> known = {"lastVaultPath", "recent", "deviceId", "ombixInventory"};
  // Only a repeated known key rejects the file: two "recent" members fail, while an unknown key
  // given twice is passed over like any other unknown key.
  if (duplicate) {
    for (const auto& k : known)
      if (std::count(top_keys.begin(), top_keys.end(), k) > 1) return std::nullopt;
  }
  AppSettings c;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& k = it.key();
    const json& v = it.value();
    if (k == "lastVaultPath" || k == "deviceId") {
      // Null is accepted for these two and leaves the setting unset; "recent" and "ombixInventory"
      // refuse it.
      if (!v.is_null() && !v.is_string()) return std::nullopt;
      auto& slot = k == "lastVaultPath" ? c.last_vault_path : c.device_id;
      if (v.is_string()) slot = v.get<std::string>();
    } else if (k == "recent") {
      if (!v.is_array()) return std::nullopt;
      for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        c.recent.push_back(e.get<std::string>());
      }
    } else if (k == "ombixInventory") {
      if (!v.is_boolean()) return std::nullopt;
      c.ombix_inventory = v.get<bool>();
    }
  }
  return c;
}

Result<fs::path> app_settings_path(const AppHandle& app) {
  fs::path dir = app.app_data_dir();
  if (dir.empty()) return Error{"répertoire de données introuvable : dossier de configuration inconnu"};
  return dir / kFileName;
}

// Takes no lock, because update_app_settings and get_device_id call it with the mutex held. An
// empty file also yields the defaults, since empty text does not parse.
AppSettings load_app_settings(const AppHandle& app) {
  auto path = app_settings_path(app);
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return parse_app_settings(buf.str()).value_or(AppSettings{});
}

// Writes config as given without rereading the file, so a change based on current settings belongs
// in update_app_settings.
Status save_app_settings(const AppHandle& app, const AppSettings& config) {
  std::lock_guard lk(settings_mutex());
  return save_unlocked(app, config);
}

Status update_app_settings(const AppHandle& app, const std::function<void(AppSettings&)>& change) {
  std::lock_guard lk(settings_mutex());
  AppSettings c = load_app_settings(app);
  // Runs with the mutex held, so the callback must not call a function here that locks it.
  change(c);
  return save_unlocked(app, c);
}

Status remember_vault_path(const AppHandle& app, const fs::path& vault_path) {
  const std::string text = utf8_lossy(vault_path.native());
  return update_app_settings(app, [&](AppSettings& c) {
    c.last_vault_path = text;
    // Erasing before inserting keeps each path once and moves it to the front: opening b with [a,
    // b, c] gives [b, a, c]. The resize then drops the oldest entries past the limit.
    std::erase(c.recent, text);
    c.recent.insert(c.recent.begin(), text);
    if (c.recent.size() > kRecentVaultLimit) c.recent.resize(kRecentVaultLimit);
  });
}

std::string get_device_id(const AppHandle& app) {
  std::lock_guard lk(settings_mutex());
  AppSettings c = load_app_settings(app);
  // An empty stored id counts as none and is replaced.
  if (c.device_id && !c.device_id->empty()) return *c.device_id;
  auto path = app_settings_path(app);
  auto& unsaved = unsaved_device_ids();
  std::string id;
  // Reuses the id an earlier failed save left for this path, so callers do not see a different one
  // on each attempt.
  if (auto it = path ? unsaved.find(*path) : unsaved.end(); it != unsaved.end()) id = it->second;
  else id = uuid_v4();
  c.device_id = id;
  Status saved = save_unlocked(app, c);
  // Once the file holds the id, the copy in memory is dropped. After a failure emplace keeps an
  // entry already there, which is this same id.
  if (path) {
    if (saved) unsaved.erase(*path);
    else unsaved.emplace(*path, id);
  }
  return id;
}

}  // namespace hz
