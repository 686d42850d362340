#pragma once
// Host facts and the login-shell test of an open terminal. Each command puts a request with a
// one-shot reply slot on the session's queue; the session task starts the sub-task on its own
// connection (a new channel beside the terminal's) and does not wait for it.
#include <chrono>
#include <string>

#include <asio.hpp>

#include "common/reply_slot.hpp"
#include "common/result.hpp"
#include "ssh/host_info.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_sessions.hpp"

namespace hz {

inline constexpr std::chrono::seconds kHostFactsTimeout{8};
inline constexpr std::chrono::seconds kShellTestTimeout{5};

// The HostInfo JSON text (serialize_host_info), or "session SSH inconnue" / "session SSH déjà
// terminée" / the channel's error.
asio::awaitable<Result<std::string>> ssh_host_info(SshSessions& sessions, std::string session_id);
// True when the login shell is a POSIX shell; a failed test answers false.
asio::awaitable<Result<bool>> ssh_posix_shell(SshSessions& sessions, std::string session_id);

// The sub-tasks, on the connection's strand.
asio::awaitable<void> collect_host_info(SshConnectionPtr conn, ReplySender<Result<HostInfo>> reply);
asio::awaitable<void> detect_posix_shell(SshConnectionPtr conn, ReplySender<bool> reply);

}  // namespace hz
