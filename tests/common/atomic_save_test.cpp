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

TEST_F(AtomicSave, ReportsAMissingFolder) {
  const Status st = atomic_save(dir_ / "missing" / "v.hxv", std::string_view("x"));
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace hz
