#pragma once
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace hz {

inline constexpr std::string_view kAppIdentifier = "fr.halvex.zuvova";
inline constexpr std::string_view kProductName = "Halvex Zuvova";
inline constexpr std::string_view kAppVersion = "1.7.5";

// $XDG_CONFIG_HOME/<identifier> (or ~/.config/<identifier>); not created here.
std::filesystem::path app_data_dir();
// $XDG_RUNTIME_DIR, or when unset "halvex-zuvova-<uid>" in the temporary folder, made a private
// folder (refused when someone else made it first).
Result<std::filesystem::path> runtime_dir();

}  // namespace hz
