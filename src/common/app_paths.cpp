/*
 * Finds the per-user folders from the environment, with fallbacks when a variable is missing. An
 * XDG value counts only when it is an absolute path; a relative one is treated as unset.
 */
#include "common/app_paths.hpp"

#include "common/private_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hz {
namespace fs = std::filesystem;

// An empty HOME counts as missing, and the user database is asked next.
static fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/tmp";
}

fs::path app_data_dir() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
  else base = home_dir() / ".config";
  return base / std::string(kAppIdentifier);
}

Result<fs::path> runtime_dir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') return fs::path(x);
  // The name can be guessed, so another user may have made it first.
  fs::path p = fs::temp_directory_path() / ("halvex-zuvova-" + std::to_string(::getuid()));
  HZ_TRY(make_private_dir(p));
  return p;
}

}  // namespace hz
