#include "common/app_paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hz {
namespace fs = std::filesystem;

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

fs::path runtime_dir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') return x;
  fs::path p = fs::temp_directory_path() / ("halvex-zuvova-" + std::to_string(::getuid()));
  ::mkdir(p.c_str(), 0700);
  return p;
}

}  // namespace hz
