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
#include "shell/dispatch.hpp"

namespace hz {

inline constexpr std::size_t kRecentVaultLimit = 8;

struct AppConfig {
  std::optional<std::string> last_vault_path;
  std::vector<std::string> recent;  // newest first
  std::optional<std::string> device_id;
  bool ombix_inventory = false;
  bool operator==(const AppConfig&) const = default;
};

// The file's text: keys in a fixed order, absent/empty/false fields left out, "{}" for the defaults.
std::string write_app_config(const AppConfig& config);
// Empty when the text breaks any reading rule.
std::optional<AppConfig> parse_app_config(std::string_view text);

Result<std::filesystem::path> app_config_path(const AppHandle& app);
AppConfig load_app_config(const AppHandle& app);
// Writes the whole file atomically.
Status save_app_config(const AppHandle& app, const AppConfig& config);
// Load, change, save under one process-wide lock, so that concurrent changes are not lost.
Status update_app_config(const AppHandle& app, const std::function<void(AppConfig&)>& change);
Status remember_vault_path(const AppHandle& app, const std::filesystem::path& vault_path);

// The device id, made and stored on first use. When the file cannot be written, the id made first is
// kept for the rest of the process, so one installation keeps one id.
std::string get_device_id(const AppHandle& app);

}  // namespace hz
