/*
 * Carries bytes both ways between one Unix-socket client and a TCP socket, in a poll loop on its
 * own thread. start builds the shared State, listens in a fresh folder, sets the first deadline
 * and launches the thread. After that the deadline setters and the destructor change State under
 * its mutex, then write an eventfd so that poll wakes and sees the change. The loop ends on a stop
 * request, an expired deadline, a poll failure or the end of either stream, and shuts both sides
 * down.
 */
#include "rdp/rdp_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/app_paths.hpp"

namespace hz {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor: reset and move assignment close the one held before taking the next, and -1
// means none.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One direction of the relay: bytes read from `from` waiting to be written to `to`.
struct Pipe {
  // Refilled only once everything in it is sent, so each direction holds at most 64 KiB and a slow
  // reader holds back the other side.
  std::vector<std::uint8_t> pending;
  std::size_t sent = 0;
  bool eof = false;
  bool empty() const { return sent == pending.size(); }
};

}  // namespace

struct RdpRelay::State {
  // Guards what the loop shares with callers: deadline, confirm, stop, timed_out and server_ended.
  // The client and the two pipes belong to the loop alone and need no lock.
  std::mutex m;
  std::filesystem::path dir;
  std::string path;
  Fd listener, client, server, wake;
  std::function<void(const X224Confirm&)> on_confirm;
  RdpRelayDeadlines limits;
  std::optional<Clock::time_point> deadline;
  std::optional<X224Confirm> confirm;
  std::vector<std::uint8_t> confirm_bytes;  // the server's first bytes, until the confirm is whole
  bool timed_out = false;
  bool server_ended = false;
  bool stop = false;
  std::thread thread;

  void poke() const {
    const std::uint64_t one = 1;
    (void)!::write(wake.fd, &one, sizeof one);
  }
  // The poke makes the loop recompute its timeout; with no deadline it sleeps in poll indefinitely
  // and would miss a new one.
  void set_deadline(std::optional<Clock::duration> d) {
    {
      std::lock_guard l(m);
      deadline = d ? std::optional(Clock::now() + *d) : std::nullopt;
    }
    poke();
  }
  void run();
  // Reads what is there; false on end of stream or error.
  static bool fill(int fd, Pipe& p) {
    // A hang-up is reported even when reading was not asked for; returning here keeps unsent bytes
    // from being overwritten.
    if (!p.empty()) return true;
    p.pending.resize(64 * 1024);
    p.sent = 0;
    const ssize_t n = ::read(fd, p.pending.data(), p.pending.size());
    if (n > 0) {
      p.pending.resize(static_cast<std::size_t>(n));
      return true;
    }
    p.pending.clear();
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    p.eof = true;
    return false;
  }
  static bool drain(int fd, Pipe& p) {
    while (!p.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. A send may be
      // partial: if 40000 of 65536 bytes go out, the next call starts at offset 40000 with 25536
      // left.
      const ssize_t n = ::send(fd, p.pending.data() + p.sent, p.pending.size() - p.sent, MSG_NOSIGNAL);
      if (n > 0) {
        p.sent += static_cast<std::size_t>(n);
        continue;
      }
      // A full socket buffer is no failure: the rest stays pending and POLLOUT brings the loop
      // back to it.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
    }
    return true;
  }
};

void RdpRelay::State::run() {
  Pipe up, down;  // up: FreeRDP to server; down: server to FreeRDP
  bool client_gone = false;
  for (;;) {
    std::optional<Clock::time_point> due;
    {
      std::lock_guard l(m);
      if (stop) break;
      due = deadline;
    }
    int timeout = -1;
    if (due) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
      if (left <= 0) {
        std::lock_guard l(m);
        timed_out = true;
        break;
      }
      // The extra millisecond makes up for the rounding down, so poll does not wake just short of
      // the deadline. 9999 ms left gives 10000; 75000 gives the 60000 cap, and the loop then waits
      // again.
      timeout = static_cast<int>(std::min<long long>(left + 1, 60'000));
    }
    pollfd fds[4] = {{wake.fd, POLLIN, 0}, {listener.fd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    // Each side is read only while its pipe is empty and watched for writing only while bytes wait
    // for it; asking for POLLOUT constantly would make poll spin.
    if (client.fd >= 0) fds[2] = {client.fd, static_cast<short>((up.empty() ? POLLIN : 0) | (down.empty() ? 0 : POLLOUT)), 0};
    if (client.fd >= 0) fds[3] = {server.fd, static_cast<short>((down.empty() ? POLLIN : 0) | (up.empty() ? 0 : POLLOUT)), 0};
    if (::poll(fds, 4, timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t n;
      (void)!::read(wake.fd, &n, sizeof n);
    }
    if (fds[1].revents & POLLIN) {
      Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // Only the first connection is relayed; a second one (FreeRDP retrying on its own) is closed.
      if (accepted.fd >= 0 && client.fd < 0 && !client_gone) client = std::move(accepted);
    }
    if (client.fd < 0) {
      if (client_gone) break;
      continue;
    }
    bool ok = true;
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) ok = fill(client.fd, up) && ok;
    if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) {
      // fill also succeeds without reading when bytes are still held; without this check they
      // would be added to confirm_bytes twice.
      const bool had = down.empty();
      ok = fill(server.fd, down) && ok;
      if (had && !down.empty()) {
        std::optional<X224Confirm> seen;
        {
          std::lock_guard l(m);
          if (!confirm) {
            // The confirm may arrive in pieces: after 7 bytes and then 12, the parser sees 7, then
            // all 19.
            confirm_bytes.insert(confirm_bytes.end(), down.pending.begin(), down.pending.end());
            auto c = parse_x224_confirm(confirm_bytes);
            if (c.state != X224Confirm::State::incomplete) {
              confirm = c;
              seen = c;
              deadline = Clock::now() + limits.tls;
              confirm_bytes.clear();
            }
          }
        }
        // Runs outside the lock, so the callback may call the relay's accessors, and before drain
        // passes the confirm's last bytes to FreeRDP.
        if (seen && on_confirm) on_confirm(*seen);
      }
    }
    ok = drain(server.fd, up) && ok;
    ok = drain(client.fd, down) && ok;
    if (!ok || up.eof || down.eof) {
      if (down.eof) {
        std::lock_guard l(m);
        server_ended = true;
      }
      // Hand over what is left, then close both sides: FreeRDP sees the end of the stream.
      (void)drain(client.fd, down);
      client.reset();
      client_gone = true;
      break;
    }
  }
  // A later connect must meet a closed door, not a backlog nobody reads.
  {
    std::lock_guard l(m);
    listener.reset();
  }
  ::shutdown(server.fd, SHUT_RDWR);
  // After a stop or a timeout the client is still open; the shutdown ends a read FreeRDP may be
  // blocked in.
  if (client.fd >= 0) ::shutdown(client.fd, SHUT_RDWR);
}

Result<std::unique_ptr<RdpRelay>> RdpRelay::start(int tcp_fd, RdpRelayDeadlines deadlines,
                                                  std::function<void(const X224Confirm&)> on_confirm) {
  auto s = std::make_shared<State>();
  // From here the relay owns tcp_fd: the error returns below close it too, so the caller must not.
  s->server.reset(tcp_fd);
  s->limits = deadlines;
  s->on_confirm = std::move(on_confirm);
  set_nonblocking(tcp_fd);
  auto fail = [](std::string_view what) {
    return make_error("Connexion impossible : " + std::string(what) + " : " + std::strerror(errno));
  };
  auto runtime = runtime_dir();
  if (!runtime) return runtime.error();
  std::string tmpl = (*runtime / "hz-rdp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail("dossier du relais RDP");
  s->dir = tmpl;  // mkdtemp makes it 0700
  s->path = (s->dir / "s").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with Linux's 108-byte sun_path, 107 characters pass and
  // 108 are refused.
  if (s->path.size() >= sizeof addr.sun_path) {
    std::filesystem::remove(s->dir);
    return make_error("Connexion impossible : chemin du relais RDP trop long");
  }
  std::memcpy(addr.sun_path, s->path.c_str(), s->path.size() + 1);
  s->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  s->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (s->listener.fd < 0 || s->wake.fd < 0 ||
      ::bind(s->listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listener.fd, 2) != 0) {
    // Built before the cleanup, which could overwrite the errno it reports.
    auto e = fail("relais RDP");
    std::error_code ec;
    std::filesystem::remove_all(s->dir, ec);
    return e;
  }
  s->deadline = Clock::now() + deadlines.negotiation;
  s->thread = std::thread([s] { s->run(); });
  return std::unique_ptr<RdpRelay>(new RdpRelay(s));
}

RdpRelay::RdpRelay(std::shared_ptr<State> s) : s_(std::move(s)) {}

// Blocks until the loop has ended, including a running on_confirm, so it must not be called from
// that callback: a thread cannot join itself.
RdpRelay::~RdpRelay() {
  {
    std::lock_guard l(s_->m);
    s_->stop = true;
  }
  s_->poke();
  if (s_->thread.joinable()) s_->thread.join();
  std::error_code ec;
  std::filesystem::remove_all(s_->dir, ec);
}

const std::string& RdpRelay::socket_path() const { return s_->path; }
void RdpRelay::tls_done() { s_->set_deadline(std::nullopt); }
void RdpRelay::finalize_started() { s_->set_deadline(s_->limits.finalize); }
void RdpRelay::connected() { s_->set_deadline(std::nullopt); }
bool RdpRelay::timed_out() const {
  std::lock_guard l(s_->m);
  return s_->timed_out;
}
bool RdpRelay::server_ended() const {
  std::lock_guard l(s_->m);
  return s_->server_ended;
}
std::optional<X224Confirm> RdpRelay::confirm() const {
  std::lock_guard l(s_->m);
  return s_->confirm;
}

}  // namespace hz
