#pragma once
// Interactive SSH terminals: ssh_open connects, opens a session channel with a PTY and a shell,
// registers the session and starts its task; ssh_write / ssh_resize / ssh_close reach the task
// through SshSessions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "ssh/ssh_sessions.hpp"

namespace hz {

class AppState;
class KnownHostKeys;

struct SshOpenOptions {
  std::string connection_id;
  std::optional<std::uint32_t> cols;  // 80 when absent
  std::optional<std::uint32_t> rows;  // 24 when absent
  // Never read from the page: runs this command without a PTY instead of the login shell, so that
  // the benchmark can measure the client where the server's PTY does not cap the rate.
  std::optional<std::string> command_without_pty;
};
// Reader of the `opts` argument; the error is the detail for the shell's argument error.
Result<SshOpenOptions> read_ssh_open_options(const nlohmann::json& opts);

// Answers {sessionId, host, port, username}. known defaults to the record in the data folder.
asio::awaitable<Result<nlohmann::json>> ssh_open(Runtime& runtime, AppState& state,
                                                 std::shared_ptr<SshSessions> sessions, SshOpenOptions opts,
                                                 ChannelPtr on_event, KnownHostKeys* known = nullptr);

Status ssh_write(SshSessions& sessions, const std::string& session_id, std::string data);
Status ssh_resize(SshSessions& sessions, const std::string& session_id, std::uint32_t cols, std::uint32_t rows);
// Always succeeds, also for an unknown or ended session.
void ssh_close(SshSessions& sessions, const std::string& session_id);

}  // namespace hz
