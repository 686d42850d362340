// The single-instance guard over its real Unix socket.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "shell/single_instance.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hz::shell;
using namespace std::chrono_literals;

// Claims the single-instance role on real lock and socket files, in a new temporary folder for
// each test. A claim fails, returns an owned SingleInstance that can listen, or returns HandedOver
// once its arguments have gone to the instance already running. Launches heard by the listener are
// collected under a mutex, and the tests wait for them with a time limit. Other tests prepare the
// folder by hand with stale, locked or unsuitable contents before claiming.
struct TempDir {
  TempDir() {
    char t[] = "/tmp/hz-instance-XXXXXX";
    root = ::mkdtemp(t);
    // Named but not created, so a claim has to make the folder itself unless the test does so
    // first.
    dir = root / "fr.halvex.zuvova";
  }
  ~TempDir() { fs::remove_all(root); }
  fs::path root, dir;
};

// Collects the launches the running instance hears.
struct Heard {
  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchRequest> launches;
  void add(LaunchRequest r) {
    std::lock_guard l(m);
    launches.push_back(std::move(r));
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(m);
    // The condition is tested before sleeping, so a launch heard before the wait still counts. A
    // lost one fails after five seconds instead of hanging the test.
    return cv.wait_for(l, 5s, [&] { return launches.size() >= n; });
  }
};

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndFolder) {
  TempDir t;
  auto first = claim_single_instance(t.dir, {{"/usr/bin/halvex-zuvova"}, "/"});
  ASSERT_TRUE(first.ok()) << first.message();
  // The pointer is null when the claim gave another outcome, so both it and the owner inside are
  // checked.
  auto* primary = std::get_if<std::unique_ptr<SingleInstance>>(&*first);
  ASSERT_TRUE(primary && *primary);
  Heard heard;
  (*primary)->listen([&](LaunchRequest r) { heard.add(std::move(r)); });

  struct stat st {};
  ASSERT_EQ(::stat(t.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = claim_single_instance(t.dir, {{"/usr/bin/halvex-zuvova", "halvex-remote://open/x"}, "/home/é"});
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.launches[0].args, (std::vector<std::string>{"/usr/bin/halvex-zuvova", "halvex-remote://open/x"}));
  EXPECT_EQ(heard.launches[0].cwd, "/home/é");
}

TEST(SingleInstance, GarbageFromAPeerDoesNotStopTheListener) {
  TempDir t;
  auto first = claim_single_instance(t.dir, {{"p"}, "/"});
  ASSERT_TRUE(first.ok());
  Heard heard;
  std::get<std::unique_ptr<SingleInstance>>(*first)->listen([&](LaunchRequest r) { heard.add(std::move(r)); });
  // Covers text that is not JSON, valid JSON with numbers where strings belong, and a long, deeply
  // nested message that never closes.
  for (std::string junk : {std::string("not json"), std::string("{\"args\":[1,2]}"), std::string(300000, '[')}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = (t.dir / "instance.sock").string();
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The listener may hang up before taking all 300,000 bytes. The flag turns the resulting
    // signal, which would end the test program, into an error, and a short send is fine here.
    [[maybe_unused]] auto n = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  auto second = claim_single_instance(t.dir, {{"p", "after"}, "/"});
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(heard.wait_for(1));
  // A count of exactly one shows that none of the junk was reported as a launch.
  EXPECT_EQ(heard.launches.size(), 1u);
  EXPECT_EQ(heard.launches[0].args.back(), "after");
}

TEST(SingleInstance, TheNextLaunchAfterTheFirstEndsRunsItself) {
  TempDir t;
  {
    auto first = claim_single_instance(t.dir, {{"p"}, "/"});
    ASSERT_TRUE(first.ok());
  }
  // A socket file left behind by an instance that died.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = (t.dir / "instance.sock").string();
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  // Binding creates the file and closing does not remove it, so the next claim finds a socket
  // nobody answers. The bind also fails if the path exists, so it proves that the first instance
  // removed its own file.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  auto again = claim_single_instance(t.dir, {{"p"}, "/"});
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*again));
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverListensIsAnError) {
  TempDir t;
  fs::create_directories(t.dir);
  // Gives the folder the private mode up front, so the held lock is what makes the claim fail.
  fs::permissions(t.dir, fs::perms::owner_all, fs::perm_options::replace);
  int lock = ::open((t.dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // This kind of lock belongs to the open file, not the process, so the claim's own open of the
  // same file conflicts with it even within one program.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = claim_single_instance(t.dir, {{"p"}, "/"}, 200ms);
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(lock);
}

TEST(SingleInstance, TheFolderMustBeThisUsersOwnAndPrivate) {
  TempDir t;
  fs::create_directories(t.dir);
  ::chmod(t.dir.c_str(), 0755);
  // A folder of our own that is too open is tightened to 0700 rather than refused.
  auto tightened = claim_single_instance(t.dir, {{"p"}, "/"});
  ASSERT_TRUE(tightened.ok()) << tightened.message();
  struct stat st {};
  ::stat(t.dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TempDir link;
  fs::create_directories(link.root / "elsewhere");
  fs::create_directory_symlink(link.root / "elsewhere", link.dir);
  EXPECT_FALSE(claim_single_instance(link.dir, {{"p"}, "/"}).ok()) << "a symbolic link is not our folder";

  // Giving a folder to another user takes root, so this part is left out for ordinary users.
  if (::getuid() == 0) {
    TempDir foreign;
    fs::create_directories(foreign.dir);
    ASSERT_EQ(::chown(foreign.dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(claim_single_instance(foreign.dir, {{"p"}, "/"}).ok());
  }
}

}  // namespace
