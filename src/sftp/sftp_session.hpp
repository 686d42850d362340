#pragma once
// One open SFTP session: its client and the handle of its own SSH connection, immutable after
// sftp_open. The last reference to go ends both, on their strand; nothing else cleans up.
// Commands run their SFTP work on the session's strand through run().
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/sftp_sessions.hpp"

namespace hz {

class AppState;
class KnownHostKeys;

class SftpSession {
 public:
  SftpSession(std::shared_ptr<SftpClient> client, SshConnectionPtr connection);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  SftpClient& client() const { return *client_; }
  const asio::any_io_executor& executor() const { return client_->executor(); }

  // Up to `count` more SFTP channels on the session's connection, opened on first use and kept
  // (a server that refuses them gets asked once). On the strand.
  asio::awaitable<std::vector<SftpClient*>> extra_clients(std::size_t count);

  // Runs op on the session's strand and resumes the caller on its own executor.
  template <class T>
  asio::awaitable<T> run(asio::awaitable<T> op) const {
    co_return co_await asio::co_spawn(executor(), std::move(op), asio::use_awaitable);
  }

 private:
  std::shared_ptr<SftpClient> client_;
  SshConnectionPtr connection_;
  // Touched only on the strand.
  std::vector<std::shared_ptr<SftpClient>> extra_;
  bool extra_tried_ = false;
};

struct SftpOpenOptions {
  std::string connection_id;
};
// Reader of the `opts` argument; the error is the detail for the shell's argument error.
Result<SftpOpenOptions> read_sftp_open_options(const nlohmann::json& opts);

// Connects silently, starts SFTP, registers the session; answers {sessionId, home}.
// known defaults to the record in the data folder.
asio::awaitable<Result<nlohmann::json>> sftp_open(Runtime& runtime, AppState& state, SftpSessions& sessions,
                                                  SftpOpenOptions opts, KnownHostKeys* known = nullptr);

}  // namespace hz
