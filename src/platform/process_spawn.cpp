#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

namespace hz {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::vector<gchar*> c_argv(const std::vector<std::string>& argv) {
  std::vector<gchar*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<gchar*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

using Clock = std::chrono::steady_clock;

// Writes what the (non-blocking) pipe takes now, from offset on; answers the new offset, or npos
// when the reader went away. A reader that went away must not kill the program with SIGPIPE.
std::size_t write_ready(int fd, std::string_view data, std::size_t offset) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  while (offset < data.size()) {
    const ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      if (errno == EPIPE) {
        // Consume the SIGPIPE raised for this thread before unblocking.
        timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      offset = std::string_view::npos;
      break;
    }
    offset += static_cast<std::size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return offset;
}

// The rest of the input, fed as the program reads it, until the deadline.
void feed_then_close(int fd, SecretString text, Clock::time_point deadline) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    offset = write_ready(fd, text.view(), offset);
    if (offset == std::string_view::npos) break;
  }
  ::close(fd);
}

Status spawn(const std::vector<std::string>& argv, const SecretString* input, std::chrono::milliseconds deadline) {
  if (argv.empty()) return Error{"programme absent"};
  auto args = c_argv(argv);
  GError* raw = nullptr;
  gint in_fd = -1;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the program through an intermediate child that
  // it reaps, so nothing is left to wait for.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr,
                                         input ? &in_fd : nullptr, nullptr, nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> err(raw);
  if (!ok) return Error{err ? err->message : "échec du lancement"};
  if (input) {
    // The caller may be the window's thread: a program slow to read, or that never reads, must
    // not hold it once the pipe is full.
    const int flags_now = ::fcntl(in_fd, F_GETFL);
    if (flags_now < 0 || ::fcntl(in_fd, F_SETFL, flags_now | O_NONBLOCK) != 0) {
      ::close(in_fd);
      return Error{"transmission à l'entrée du programme impossible"};
    }
    const std::size_t sent = write_ready(in_fd, input->view(), 0);
    if (sent == std::string_view::npos || sent == input->size()) {
      ::close(in_fd);
      return {};
    }
    try {
      std::thread(feed_then_close, in_fd, SecretString(input->view().substr(sent)), Clock::now() + deadline).detach();
    } catch (const std::system_error&) {
      ::close(in_fd);
      return Error{"transmission à l'entrée du programme impossible"};
    }
  }
  return {};
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) { return spawn(argv, nullptr, {}); }

Status spawn_detached_with_input(const std::vector<std::string>& argv, const SecretString& stdin_text,
                                 std::chrono::milliseconds deadline) {
  return spawn(argv, &stdin_text, deadline);
}

}  // namespace hz
