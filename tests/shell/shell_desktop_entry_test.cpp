// The desktop entry and the "halvex-remote:" link handler that the install script registers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Runs the install script through the shell with the home, data and config folders pointed at a
// temporary directory, so the user's own settings stay untouched. It then checks the written
// desktop entry and icon, and asks xdg-mime which entry handles the link scheme. Without xdg-mime
// the test is skipped.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DesktopEntry, InstallRegistersTheLinkScheme) {
  if (std::system("command -v xdg-mime >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-mime missing";
  char t[] = "/tmp/hz-desktop-XXXXXX";
  fs::path root = ::mkdtemp(t);
  // The space in the folder name is deliberate: the script must quote the path in the Exec line,
  // or the launcher would split it in two.
  fs::path fake = root / "bin dir" / "halvex-zuvova";
  fs::create_directories(fake.parent_path());
  std::ofstream(fake) << "#!/bin/sh\n";
  fs::permissions(fake, fs::perms::owner_all);
  std::string env = "HOME='" + root.string() + "' XDG_DATA_HOME='" + (root / "data").string() + "' XDG_CONFIG_HOME='" +
                    (root / "config").string() + "' ";
  std::string script = std::string(HZ_SOURCE_DIR) + "/scripts/install-desktop.sh";
  ASSERT_EQ(std::system((env + "bash '" + script + "' '" + fake.string() + "'").c_str()), 0);
  std::string entry = read(root / "data/applications/halvex-zuvova.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/halvex-remote;"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"" + fake.string() + "\" %u"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(root / "data/icons/hicolor/128x128/apps/halvex-zuvova.png"));
  std::string out = root / "query.txt";
  ASSERT_EQ(std::system((env + "xdg-mime query default x-scheme-handler/halvex-remote > '" + out + "'").c_str()), 0);
  EXPECT_EQ(read(out), "halvex-zuvova.desktop\n");
  fs::remove_all(root);
}

}  // namespace
