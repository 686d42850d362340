#pragma once
// The application configuration the shell is built with: identity, the window "main", the content
// security policy, the granted shell commands, the deep-link scheme, the icons and the embedded
// front end. Constant for the whole run.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/asset_table.hpp"
#include "commands/dispatch.hpp"
#include "shell/window.hpp"

namespace hz::shell {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowSettings window;
  std::string content_security_policy;
  std::span<const std::string_view> capabilities;
  Json plugins;  // {"deep-link":{"desktop":{"schemes":["halvex-remote"]}}}
  std::vector<std::string> icons;
  std::string start_page;  // "/index.html"
  const AssetPack* assets = nullptr;
};

// Fails when the asset table cannot serve the page (no "/index.html", unsorted or out of bounds).
Result<AppConfig> build_app_config(const AssetPack& assets);

}  // namespace hz::shell
