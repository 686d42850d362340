#include "support/files.hpp"

#include <fstream>
#include <sstream>

#include "common/random.hpp"

namespace hz::test {
namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) : path_(fs::temp_directory_path() / (std::string(prefix) + "-" + uuid_v4())) {
  fs::create_directories(path_);
  // sshd refuses key and configuration files under a folder others may write to.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace hz::test
