#include "common/atomic_save.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace hz {
namespace {
namespace fs = std::filesystem;

using test::read_file;

class AtomicSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "vault.hxv";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, path_;
};

TEST_F(AtomicSave, WritesNewFileThenKeepsPreviousAsBackup) {
  ASSERT_TRUE(atomic_save(path_, std::string_view("one")).ok());
  EXPECT_EQ(read_file(path_), "one");
  EXPECT_FALSE(fs::exists(dir_ / "vault.hxv.bak"));
  ASSERT_TRUE(atomic_save(path_, std::string_view("two")).ok());
  EXPECT_EQ(read_file(path_), "two");
  EXPECT_EQ(read_file(dir_ / "vault.hxv.bak"), "one");
  EXPECT_FALSE(fs::exists(dir_ / "vault.hxv.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever step fails, the path holds the old content in full, and the error is reported.
TEST_F(AtomicSave, AFailureAtAnyStepLeavesTheOldFile) {
  for (const char* step : {"write", "fsync", "backup", "rename"}) {
    ASSERT_TRUE(atomic_save(path_, std::string_view("old")).ok());
    AtomicSaveOptions o;
    o.fault = [step](std::string_view s) { return s != step; };
    const Status st = atomic_save(path_, std::string_view("new"), o);
    EXPECT_FALSE(st.ok()) << step;
    EXPECT_FALSE(st.message().empty());
    EXPECT_EQ(read_file(path_), "old") << step;
    EXPECT_FALSE(fs::exists(dir_ / "vault.hxv.tmp")) << step;
  }
}

// After the rename the new content is in place even if syncing the folder then fails.
TEST_F(AtomicSave, AFailureAfterTheRenameLeavesTheNewFile) {
  ASSERT_TRUE(atomic_save(path_, std::string_view("old")).ok());
  AtomicSaveOptions o;
  o.fault = [](std::string_view s) { return s != "dirsync"; };
  EXPECT_FALSE(atomic_save(path_, std::string_view("new"), o).ok());
  EXPECT_EQ(read_file(path_), "new");
  EXPECT_EQ(read_file(dir_ / "vault.hxv.bak"), "old");
}

// At every moment the path holds one whole version: a reader racing the saver never sees a gap.
TEST_F(AtomicSave, ObserverNeverSeesAMissingOrPartialFile) {
  const std::string a(200000, 'a'), b(200000, 'b');
  ASSERT_TRUE(atomic_save(path_, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string s = read_file(path_);
      if (s != a && s != b) ++bad;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(atomic_save(path_, i % 2 ? a : b).ok());
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(AtomicSave, DoesNotFollowASymlinkedTemporaryFile) {
  const fs::path target = dir_ / "elsewhere";
  {
    std::ofstream(target) << "precious";
  }
  fs::create_symlink(target, dir_ / "vault.hxv.tmp");
  ASSERT_TRUE(atomic_save(path_, std::string_view("data")).ok());
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(read_file(path_), "data");
}

// The system would see only the part before the NUL: the temporary, the backup and the file itself
// would all be that other file, which the save would delete.
TEST_F(AtomicSave, APathWithANulIsRefusedAndTouchesNothing) {
  {
    std::ofstream(dir_ / "notes.txt") << "mes notes";
  }
  using namespace std::string_literals;
  for (const std::string& name : {"notes.txt\0.hxv"s, "notes.txt\0"s, "\0notes.txt"s}) {
    const fs::path p = dir_ / name;
    const Status st = atomic_save(p, std::string_view("x"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "chemin invalide : il contient un caractère nul");
    EXPECT_FALSE(save_app_file(p, "x").ok());
  }
  EXPECT_EQ(read_file(dir_ / "notes.txt"), "mes notes");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A link stays a link: the file it names is replaced and keeps its backup beside it.
TEST_F(AtomicSave, SavingThroughALinkUpdatesTheTargetAndItsBackup) {
  fs::create_directories(dir_ / "real");
  const fs::path target = dir_ / "real" / "vault.hxv";
  struct Case {
    const char* name;
    fs::path link;
  };
  fs::create_symlink("real/vault.hxv", dir_ / "relative.hxv");
  fs::create_symlink(target, dir_ / "absolute.hxv");
  fs::create_symlink("relative.hxv", dir_ / "chain.hxv");
  for (const Case& c : {Case{"relative", dir_ / "relative.hxv"}, Case{"absolute", dir_ / "absolute.hxv"},
                        Case{"chain", dir_ / "chain.hxv"}}) {
    ASSERT_TRUE(atomic_save(target, std::string_view("old")).ok());
    ASSERT_TRUE(atomic_save(c.link, std::string_view(c.name)).ok()) << c.name;
    EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
    EXPECT_EQ(read_file(target), c.name);
    EXPECT_EQ(read_file(dir_ / "real" / "vault.hxv.bak"), "old") << c.name;
    EXPECT_FALSE(fs::exists(fs::path(c.link) += ".bak")) << c.name;
    EXPECT_FALSE(fs::exists(fs::path(c.link) += ".tmp")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "real" / "vault.hxv.tmp")) << c.name;
  }
  // A link whose file is gone gets it back where it points.
  fs::create_symlink("real/new.hxv", dir_ / "dangling.hxv");
  ASSERT_TRUE(atomic_save(dir_ / "dangling.hxv", std::string_view("first")).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.hxv"));
  EXPECT_EQ(read_file(dir_ / "real" / "new.hxv"), "first");
  // A loop is an error, not a file.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  EXPECT_FALSE(atomic_save(dir_ / "loop-a", std::string_view("x")).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop-a"));
}

// Settings and registries live in the application data folder, which the first save makes.
TEST_F(AtomicSave, AppFileFoldersAreMadePrivateUnderUmask000) {
  const fs::path file = dir_ / "config" / "fr.halvex.zuvova" / "config.json";
  const mode_t old_umask = ::umask(0);
  const Status st = save_app_file(file, "{}");
  ::umask(old_umask);
  ASSERT_TRUE(st.ok()) << st.message();
  for (const fs::path& folder : {dir_ / "config", dir_ / "config" / "fr.halvex.zuvova"}) {
    struct stat s {};
    ASSERT_EQ(::stat(folder.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0700u) << folder;
  }
  struct stat f {};
  ASSERT_EQ(::stat(file.c_str(), &f), 0);
  EXPECT_EQ(f.st_mode & 0777, 0600u);
}

TEST_F(AtomicSave, ReportsAMissingFolder) {
  const Status st = atomic_save(dir_ / "missing" / "v.hxv", std::string_view("x"));
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace hz
