/*
 * Checks the embedded asset table once at start-up, then fills AppConfig from constants. Later
 * lookups and reads rely on the order and bounds checked here.
 */
#include "shell/app_config.hpp"

#include "common/app_paths.hpp"
#include "shell/deep_link.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_commands.hpp"

namespace hz::shell {

Result<AppConfig> build_app_config(const AssetPack& assets) {
  for (std::size_t i = 0; i < assets.entries.size(); ++i) {
    const auto& e = assets.entries[i];
    // The strict comparison rejects duplicates as well as disorder: "/a" followed by "/a" fails.
    // find_asset() searches by halves and could miss entries in an unsorted table.
    if (i > 0 && !(assets.entries[i - 1].path < e.path))
      return make_error("table des ressources non triée à " + guillemets(e.path));
    // Widened before adding, since two 32-bit values could wrap: 4294967295 + 2 would give 1. An
    // entry ending exactly at the blob's end passes.
    if (std::size_t(e.offset) + e.compressed_size > assets.blob.size())
      return make_error("ressource hors limites : " + guillemets(e.path));
  }
  AppConfig c;
  c.start_page = "/index.html";
  if (!find_asset(assets, c.start_page)) return make_error("page " + guillemets(c.start_page) + " absente des ressources");
  c.product_name = std::string(kProductName);
  c.version = std::string(kAppVersion);
  c.identifier = std::string(kAppIdentifier);
  c.description = "Halvex Zuvova — gestionnaire de connexions distantes (RDP, SSH, console série)";
  c.window.label = "main";
  c.window.title = c.product_name;
  c.window.width = 1280;
  c.window.height = 800;
  c.window.min_width = 960;
  c.window.min_height = 600;
  c.window.transparent = true;
  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.capabilities = granted_shell_commands();
  c.plugins = Json{{"deep-link", {{"desktop", {{"schemes", Json::array({std::string(kDeepLinkScheme)})}}}}}};
  c.icons = {"icons/32x32.png", "icons/128x128.png"};
  c.assets = &assets;
  return c;
}

}  // namespace hz::shell
