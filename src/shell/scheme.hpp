#pragma once
// The app's own origin: a custom URI scheme served from the embedded asset table.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/asset_table.hpp"

namespace hz::shell {

inline constexpr std::string_view kAppScheme = "zuvova";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "zuvova://app";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";

// "zuvova://app" + path.
std::string app_url(std::string_view path);
// True for a URL of the app's origin (scheme and host compared exactly, no port or user part).
bool is_app_uri(std::string_view uri);
// The table path a request path asks for ("/" gives "/index.html").
std::string asset_path_for(std::string_view request_path);

// Registers the scheme on the context: secure and CORS-enabled (WebKit stops serving a custom scheme
// otherwise), every answer carrying its content type and the content security policy.
void register_app_scheme(WebKitWebContext* context, const AssetPack& pack);

}  // namespace hz::shell
