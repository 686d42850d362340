#pragma once
// Files for tests: a private temporary folder removed with its owner, and whole-file reads.
#include <filesystem>
#include <string>
#include <string_view>

namespace hz::test {

// A fresh folder under the system's temporary folder, "<prefix>-<random>", removed (with what it
// holds) when the owner goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "hz-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file with text (binary), creating missing folders.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace hz::test
