#pragma once
#include <filesystem>
#include <string_view>

namespace hz {

inline constexpr std::string_view kAppIdentifier = "fr.halvex.zuvova";
inline constexpr std::string_view kProductName = "Halvex Zuvova";
inline constexpr std::string_view kAppVersion = "1.7.5";

// $XDG_CONFIG_HOME/<identifier> (or ~/.config/<identifier>); not created here.
std::filesystem::path app_data_dir();
// $XDG_RUNTIME_DIR, or a private folder under the temporary folder when unset.
std::filesystem::path runtime_dir();

}  // namespace hz
