// Private folders: made 0700, a folder of this user tightened, anything else (another user's
// folder, a link, a file) refused and left as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/app_paths.hpp"
#include "common/encoding.hpp"
#include "common/private_dir.hpp"
#include "common/random.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  // The random suffix keeps runs that share a temporary folder out of each other's way.
  fs::path root = fs::temp_directory_path() / ("hz-private-" + hex_encode(random_bytes(6)));
  Scratch() { fs::create_directories(root); }
  ~Scratch() {
    // The overload with an error code does not throw on file system errors, which matters in a
    // destructor; a failed clean-up is ignored.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

struct Stat {
  unsigned mode;
  uid_t uid;
};
// Describes the entry itself and does not follow a link. For a missing path the zeroed struct is
// returned as it is: mode 0 and user 0, which is what the "Missing" case has as its state before
// the call.
Stat lstat_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid};
}

// Given to folders only in tests that run as root, so it has to differ from root's id, 0.
constexpr uid_t kOtherUid = 65534;

struct Case {
  const char* name;
  bool needs_root;
  // Runs before the call under test. It receives the path to be checked, which does not exist yet,
  // and the scratch root, where it may put other entries such as a link's target.
  std::function<void(const fs::path& dir, const fs::path& root)> prepare;
  bool accepted;
};

// GoogleTest finds this by its name when it prints a parameter; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PrivateDir : public ::testing::TestWithParam<Case> {};

TEST_P(PrivateDir, IsUsedOnlyWhenItIsARealFolderOfThisUser) {
  // Giving a folder away with chown takes root's rights, so these cases are skipped for other
  // users.
  if (GetParam().needs_root && ::getuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  Scratch s;
  const fs::path dir = s.root / "run";
  GetParam().prepare(dir, s.root);
  // Taken after prepare, so that a refused entry is compared with the state the case set up.
  const auto before = lstat_of(dir);
  auto r = make_private_dir(dir);
  EXPECT_EQ(r.ok(), GetParam().accepted) << (r.ok() ? "" : r.message());
  if (GetParam().accepted) {
    EXPECT_EQ(lstat_of(dir).mode, 0700u);
    // symlink_status does not follow links, so a link that leads to a folder would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
  } else {
    EXPECT_NE(r.message().find(dir.string()), std::string::npos) << r.message();
    EXPECT_EQ(lstat_of(dir).mode, before.mode) << "a refused folder keeps its rights";
    EXPECT_EQ(lstat_of(dir).uid, before.uid);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateDir,
    ::testing::Values(
        Case{"Missing", false, [](const fs::path&, const fs::path&) {}, true},
        Case{"OwnFolderOpenToAll", false, [](const fs::path& d, const fs::path&) {
               // create_directory is subject to the umask, so the exact mode is set with chmod
               // afterwards.
               fs::create_directory(d);
               ::chmod(d.c_str(), 0777);
             }, true},
        Case{"AnotherUsersFolderOpenToAll", true, [](const fs::path& d, const fs::path&) {
               fs::create_directory(d);
               ::chmod(d.c_str(), 0777);
               // A failed ASSERT in this lambda leaves only the lambda; the test body goes on,
               // already marked as failed.
               ASSERT_EQ(::chown(d.c_str(), kOtherUid, kOtherUid), 0);
             }, false},
        Case{"LinkToOwnFolder", false, [](const fs::path& d, const fs::path& root) {
               // The target belongs to this user and would be accepted if it were named directly,
               // so the refusal comes from the link alone.
               fs::create_directory(root / "elsewhere");
               ::chmod((root / "elsewhere").c_str(), 0755);
               fs::create_directory_symlink(root / "elsewhere", d);
             }, false},
        Case{"File", false, [](const fs::path& d, const fs::path&) { std::ofstream(d) << "x"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With XDG_RUNTIME_DIR unset the fallback under the temporary folder is checked the same way.
TEST(RuntimeDir, FallbackMadeByAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  Scratch s;
  // Copied into strings because the pointers from getenv may not survive the setenv and unsetenv
  // calls below. An unset and an empty variable both become "", and both are restored as unset.
  const std::string saved_xdg = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string saved_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", s.root.c_str(), 1);
  const fs::path fallback = s.root / ("halvex-zuvova-" + std::to_string(::getuid()));
  auto mine = runtime_dir();
  // The first call has made the folder as this user. It is replaced by one at the same path that
  // is open to all and given to another user, so the second call meets a folder that was already
  // there.
  fs::remove(fallback);
  fs::create_directory(fallback);
  ::chmod(fallback.c_str(), 0777);
  // EXPECT and not ASSERT: leaving the test here would skip the lines that restore the environment
  // for later tests.
  EXPECT_EQ(::chown(fallback.c_str(), kOtherUid, kOtherUid), 0);
  auto theirs = runtime_dir();
  if (saved_xdg.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
  if (saved_tmp.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", saved_tmp.c_str(), 1);

  // Checked only now that both variables are restored, since a failed ASSERT returns at once.
  ASSERT_TRUE(mine.ok()) << mine.message();
  EXPECT_EQ(*mine, fallback);
  ASSERT_FALSE(theirs.ok());
  EXPECT_EQ(theirs.message(), "le dossier «" + fallback.string() + "» n'appartient pas à cet utilisateur");
}

// Folders the program makes for itself stay private even for a user whose umask is 000.
TEST(CreatePrivateDirs, MissingFoldersAreMade0700WhateverTheUmask) {
  Scratch s;
  fs::create_directory(s.root / "existing");
  ::chmod((s.root / "existing").c_str(), 0755);
  // With no umask a plain mkdir would leave 0777, so a mode of 0700 can only come from the
  // function itself. The umask belongs to the whole process and is put back before the first
  // assertion can return.
  const mode_t old_umask = ::umask(0);
  auto made = create_private_dirs(s.root / "existing" / "config" / "fr.halvex.zuvova");
  // Here the whole path exists already, which must count as success.
  auto again = create_private_dirs(s.root / "existing" / "config" / "fr.halvex.zuvova");
  ::umask(old_umask);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_TRUE(again.ok()) << again.message();
  // Only missing folders are made private: the one that was there keeps 0755.
  EXPECT_EQ(lstat_of(s.root / "existing").mode, 0755u);
  EXPECT_EQ(lstat_of(s.root / "existing" / "config").mode, 0700u);
  EXPECT_EQ(lstat_of(s.root / "existing" / "config" / "fr.halvex.zuvova").mode, 0700u);
  std::ofstream(s.root / "file") << "x";
  // A file stands where a parent folder is needed, so nothing can be made below it; the message
  // must name the whole path asked for, not just the part that failed.
  auto onto_file = create_private_dirs(s.root / "file" / "sub");
  ASSERT_FALSE(onto_file.ok());
  EXPECT_NE(onto_file.message().find((s.root / "file" / "sub").string()), std::string::npos) << onto_file.message();
}

}  // namespace
}  // namespace hz
