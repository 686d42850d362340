#pragma once
// The application settings file "config.json" in the application data folder: the last vault, the
// recently used vault paths, the device id and the inventory switch. A file that cannot be read
// gives the defaults; no operation fails because of it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "commands/dispatch.hpp"

namespace hz {

inline constexpr std::size_t kRecentVaultLimit = 8;

struct AppSettings {
  std::optional<std::string> last_vault_path;
  std::vector<std::string> recent;  // newest first
  std::optional<std::string> device_id;
  bool ombix_inventory = false;
  bool operator==(const AppSettings&) const = default;
};

// The file's text: keys in a fixed order, absent/empty/false fields left out, "{}" for the defaults.
std::string write_app_settings(const AppSettings& config);
// Empty when the text breaks any reading rule.
std::optional<AppSettings> parse_app_settings(std::string_view text);

Result<std::filesystem::path> app_settings_path(const AppHandle& app);
AppSettings load_app_settings(const AppHandle& app);
// Writes the whole file atomically.
Status save_app_settings(const AppHandle& app, const AppSettings& config);
// Load, change, save under one process-wide lock, so that concurrent changes are not lost.
Status update_app_settings(const AppHandle& app, const std::function<void(AppSettings&)>& change);
Status remember_vault_path(const AppHandle& app, const std::filesystem::path& vault_path);

// The device id, made and stored on first use. When the file cannot be written, the id made first is
// kept for the rest of the process, so one installation keeps one id.
std::string get_device_id(const AppHandle& app);

}  // namespace hz
