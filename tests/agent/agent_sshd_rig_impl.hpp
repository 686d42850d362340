/*
 * Lets a plain test thread run a coroutine on an SSH connection and wait for its result, with a
 * promise carrying the value, the connection error or the exception back.
 */
#pragma once
// The template of agent_sshd_rig.hpp.
#include <future>

namespace hz::test {

template <class T>
asio::awaitable<void> connection_task(Runtime& rt, KnownHostKeys& known, const SshTarget& target,
                                      std::function<asio::awaitable<T>(SshConnection&)>& body,
                                      std::promise<Result<T>>& done) {
  try {
    SshClientHandler handler(known);
    auto conn = co_await connect_ssh_target(target, handler, nullptr, rt.resolver());
    if (!conn) {
      done.set_value(conn.error());
      co_return;
    }
    T value = co_await body(**conn);
    (*conn)->disconnect();
    done.set_value(std::move(value));
  } catch (...) {
    done.set_exception(std::current_exception());
  }
}

template <class T>
Result<T> on_connection(Runtime& rt, KnownHostKeys& known, const SshTarget& target,
                        std::function<asio::awaitable<T>(SshConnection&)> body) {
  // The task holds references to these locals and to the arguments, which stay valid because get()
  // blocks. Calling this from the runtime's only thread would deadlock.
  std::promise<Result<T>> done;
  auto f = done.get_future();
  asio::co_spawn(asio::make_strand(rt.io()), connection_task<T>(rt, known, target, body, done), asio::detached);
  return f.get();
}

}  // namespace hz::test
