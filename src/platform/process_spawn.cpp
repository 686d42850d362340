#include "platform/process_spawn.hpp"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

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

// Writes everything; a reader that went away must not kill the program with SIGPIPE.
bool write_all(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && errno == EPIPE) {
    // Consume the SIGPIPE raised for this thread before unblocking.
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

Status spawn(const std::vector<std::string>& argv, const SecretString* input) {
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
    (void)write_all(in_fd, input->view());
    ::close(in_fd);
  }
  return {};
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) { return spawn(argv, nullptr); }

Status spawn_detached_with_input(const std::vector<std::string>& argv, const SecretString& stdin_text) {
  return spawn(argv, &stdin_text);
}

}  // namespace hz
