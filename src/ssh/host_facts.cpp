/*
 * Runs two short probes over the connection of an open SSH session and returns their results to
 * the caller. Each public coroutine makes a reply slot, queues a session command that holds the
 * sender, then waits on the receiver. The session side calls that command with its connection,
 * which spawns the probe detached; the probe sends the reply that wakes the caller.
 */
#include "ssh/host_facts.hpp"

#include "ssh/ssh_exec.hpp"

namespace hz {

namespace {

// The facts script is written to the standard input of a plain sh rather than passed as one
// quoted argument: csh and tcsh login shells refuse a newline inside quotes, and the BSD
// accounts they serve are the ones the script's BSD branches are for.
constexpr const char* kHostFactsCommand = "exec sh";
constexpr const char* kShellTestCommand = "echo \"$SHELL\"";

// The reply type picks the command: bool gives SshPosixShell, anything else SshHostInfo. The start
// function moves the reply out, so it can be called only once.
template <class T, class Task>
SshSessionCommand start_on_connection(ReplySender<T> reply, Task task) {
  auto start = [reply = std::move(reply), task](std::shared_ptr<SshConnection> conn) mutable {
    // Fetched first because the next line moves conn away.
    auto ex = conn->executor();
    asio::co_spawn(ex, task(std::move(conn), std::move(reply)), asio::detached);
  };
  if constexpr (std::is_same_v<T, bool>)
    return SshPosixShell{std::move(start)};
  else
    return SshHostInfo{std::move(start)};
}

}  // namespace

asio::awaitable<void> collect_host_info(SshConnectionPtr conn, ReplySender<Result<HostInfo>> reply) {
  std::string script(kHostFactsScript);
  auto out = co_await ssh_exec_capture(conn, kHostFactsCommand, kHostFactsTimeout, std::move(script));
  // Gives up this task's hold on the connection before parsing and replying.
  conn.reset();
  if (!out) {
    reply.send(out.error());
    co_return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  reply.send(parse_host_info(*out, now));
}

asio::awaitable<void> detect_posix_shell(SshConnectionPtr conn, ReplySender<bool> reply) {
  auto out = co_await ssh_exec_capture(conn, kShellTestCommand, kShellTestTimeout);
  conn.reset();
  // ok() is tested first, so a failed or timed-out probe answers false without reading the output.
  reply.send(out.ok() && is_posix_shell_path_output(*out));
}

asio::awaitable<Result<std::string>> ssh_host_info(SshSessions& sessions, std::string session_id) {
  auto slot = make_reply_slot<Result<HostInfo>>();
  auto sent = send_to_ssh_session(sessions, session_id,
                                  start_on_connection(std::move(slot.sender), [](SshConnectionPtr c, auto r) {
                                    return collect_host_info(std::move(c), std::move(r));
                                  }));
  if (!sent) co_return sent.error();
  auto answer = co_await slot.receiver.wait();
  // Two layers: an empty answer means no reply was sent, while the inner Result carries the
  // probe's own error.
  if (!answer) co_return make_error("session SSH déjà terminée");
  if (!*answer) co_return answer->error();
  co_return serialize_host_info(**answer);
}

asio::awaitable<Result<bool>> ssh_posix_shell(SshSessions& sessions, std::string session_id) {
  auto slot = make_reply_slot<bool>();
  auto sent = send_to_ssh_session(sessions, session_id,
                                  start_on_connection(std::move(slot.sender), [](SshConnectionPtr c, auto r) {
                                    return detect_posix_shell(std::move(c), std::move(r));
                                  }));
  if (!sent) co_return sent.error();
  auto answer = co_await slot.receiver.wait();
  if (!answer) co_return make_error("session SSH déjà terminée");
  co_return *answer;
}

}  // namespace hz
