/*
 * Settles with a non-blocking file lock whether this process is the running instance or only a
 * messenger to it. The loser connects to the holder's socket and sends one JSON object, closing
 * its write side to mark the end. The winner binds the socket, then reads launches one at a time
 * on its own thread once listen() is called. Polls on that thread also watch an eventfd, which the
 * destructor writes to stop it.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/app_paths.hpp"
#include "common/private_dir.hpp"

namespace hz::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checked after each read of up to 4096 bytes, so the text can reach 262144 + 4096 = 266240 bytes
// before the request is dropped.
constexpr std::size_t kMaxRequest = 256 * 1024;
// Covers a whole request, not each read: connections are served in turn, so a silent peer delays
// the next one.
constexpr auto kReadLimit = 2s;

std::string sys_error(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The kernel supplies these credentials, not the peer. The sender asks before it writes, the
// listener before it reads; a failed query counts as a foreign user.
bool same_uid_peer(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool make_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The copy below includes the terminating zero: with Linux's 108-byte sun_path, 107 bytes fit
  // and 108 are refused.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Writes all of data, bounded by the deadline.
bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    // Recomputed each round so partial sends share one deadline. The cast drops fractions: 0.4 ms
    // left gives 0 and the write fails.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

Status hand_over(const fs::path& socket_path, const LaunchRequest& me, std::chrono::milliseconds wait) {
  nlohmann::json msg{{"args", me.args}, {"cwd", me.cwd}};
  // Arguments may hold bytes that are not UTF-8, on which a plain dump() throws; here they become
  // U+FFFD.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return make_error("chemin de socket trop long");
  auto deadline = std::chrono::steady_clock::now() + wait;
  int last_err = 0;
  // The running instance may hold the lock a moment before it listens: retry until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try needs a new socket, as POSIX leaves its state unspecified after a failed connect.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return make_error("socket impossible : " + sys_error(errno));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!same_uid_peer(fd.get())) return make_error("l'instance en cours appartient à un autre utilisateur");
      if (!write_all(fd.get(), text, deadline)) return make_error("transmission à l'instance en cours interrompue");
      ::shutdown(fd.get(), SHUT_WR);
      // No reply is awaited: success means the socket took the whole text, not that the other
      // instance acted on it.
      return {};
    }
    last_err = errno;
    std::this_thread::sleep_for(20ms);
  }
  return make_error("l'instance en cours ne répond pas : " + sys_error(last_err));
}

}  // namespace

Result<fs::path> instance_dir() {
  auto run = runtime_dir();
  if (!run) return run.error();
  return *run / std::string(kAppIdentifier);
}

// g++ 12 with the sanitizers warns that moving the claim may read the unique_ptr alternative while
// HandedOver is the one held: a false positive of its variant analysis.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<InstanceClaim> claim_single_instance(const fs::path& dir, const LaunchRequest& me,
                                            std::chrono::milliseconds handover_wait) {
  HZ_TRY(make_private_dir(dir));
  fs::path lock_path = dir / "instance.lock";
  fs::path socket_path = dir / "instance.sock";
  // The lock belongs to the open file description, so a child program inheriting it could keep it
  // held after this process ends; O_CLOEXEC prevents that.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return make_error("verrou d'instance impossible : " + sys_error(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return make_error("verrou d'instance impossible : " + sys_error(errno));
    HZ_TRY(hand_over(socket_path, me, handover_wait));
    return InstanceClaim(HandedOver{});
  }
  // We hold the lock: any socket left here belongs to an instance that is gone.
  ::unlink(socket_path.c_str());
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return make_error("chemin de socket trop long");
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return make_error("socket impossible : " + sys_error(errno));
  // bind fails if the name exists, hence the unlink above. Once listening, the kernel queues
  // launches even before SingleInstance::listen starts the thread.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 16) != 0)
    return make_error("écoute de l'instance impossible : " + sys_error(errno));
  ::chmod(socket_path.c_str(), 0600);
  return InstanceClaim(std::make_unique<SingleInstance>(lock.release(), listener.release(), socket_path));
}
#pragma GCC diagnostic pop

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The thread uses both descriptors and the callback, so it is joined first. The lock goes last:
// released earlier, it would let a new instance bind its socket just before the unlink here
// removed it. Must not run on the listener thread, which cannot join itself.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    // The counter is never read back, so the eventfd stays readable: handle() returns on it, and
    // the next poll in serve() sees it too.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void SingleInstance::listen(std::function<void(LaunchRequest)> on_launch) {
  if (thread_.joinable()) return;
  // Set before the thread starts, so serve() can use the callback and wake_fd_ without a lock.
  on_launch_ = std::move(on_launch);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) continue;
    if (!same_uid_peer(fd.get())) continue;
    handle(fd.get());
  }
}

void SingleInstance::handle(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, int(left.count())) <= 0) return;
    if (p[1].revents) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    text.append(buf, std::size_t(n));
    if (text.size() > kMaxRequest) return;
  }
  // With exceptions off, bad JSON gives a discarded value, which is_object() rejects; an exception
  // escaping this thread would end the program.
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (!msg.is_object()) return;
  LaunchRequest req;
  auto args = msg.find("args");
  if (args == msg.end() || !args->is_array()) return;
  for (auto& a : *args) {
    if (!a.is_string()) return;
    req.args.push_back(a.get<std::string>());
  }
  if (auto cwd = msg.find("cwd"); cwd != msg.end() && cwd->is_string()) req.cwd = cwd->get<std::string>();
  // Runs on the listener thread, so later launches wait in the backlog until the callback returns.
  on_launch_(std::move(req));
}

}  // namespace hz::shell
