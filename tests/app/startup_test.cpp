// The real program at start-up, seen from outside the way another program of its user would see it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/app_paths.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;  // an ordinary user: as root, every /proc file belongs to root anyway

std::string status_line(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec) == file) return true;
  }
  return false;
}

// The kernel hands the /proc files of a non-dumpable process to root: its user's other programs can
// then neither trace it nor read its memory, and no core file is written.
TEST(Startup, TheProgramMarksItselfNonDumpable) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  char tmpl[] = "/tmp/hz-startup-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  ::chmod(root.c_str(), 0755);
  const fs::path run = root / "run", instance = run / std::string(kAppIdentifier), config = root / "config";
  for (const fs::path& d : {run, instance, config}) {
    fs::create_directories(d);
    ASSERT_EQ(::chown(d.c_str(), kUser, kUser), 0);
    ::chmod(d.c_str(), 0700);
  }
  // Another instance seems to hold the lock: the program waits a few seconds to hand over to it.
  const fs::path lock_file = instance / "instance.lock";
  const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::fchown(lock, kUser, kUser), 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  std::vector<std::string> env_text = {"XDG_RUNTIME_DIR=" + run.string(), "XDG_CONFIG_HOME=" + config.string(),
                                       "HOME=" + root.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char binary[] = HZ_APP_BINARY;
  char* argv[] = {binary, nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(root.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
      ::_exit(126);
    ::execve(binary, argv, env.data());
    ::_exit(127);
  }

  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    // After exec (the forked child still holds the test's own descriptor until then).
    std::error_code ec;
    waiting = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::path(HZ_APP_BINARY) &&
              holds_open(pid, lock_file);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  struct stat st {};
  const int stat_rc = ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st);
  const std::string uid = status_line(pid, "Uid");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(lock);
  fs::remove_all(root);

  ASSERT_TRUE(waiting) << "the program never reached its single-instance lock";
  ASSERT_EQ(stat_rc, 0);
  EXPECT_EQ(uid.substr(uid.find_first_not_of(" \t"), 5), std::to_string(kUser)) << uid;
  EXPECT_EQ(st.st_uid, 0u) << "/proc/<pid>/status belongs to the program's user: it can be dumped and traced";
}

}  // namespace
}  // namespace hz
