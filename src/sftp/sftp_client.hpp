#pragma once
// An SFTP version 3 client over one session channel of its own SSH connection.
//
// Rule: every member runs on the connection's strand (executor()). A driver coroutine on that
// strand makes every libssh call: it writes queued requests into the channel, reads replies and
// hands each to the request with the same id, so any number of requests from several commands can
// be in flight at once. A command reaches the strand with
//   co_await asio::co_spawn(client->executor(), op(), asio::use_awaitable);
// No request has a time-out of its own (a timed-out read would leave the stream out of step); a
// dead server is found by the connection's keep-alive and the socket's TCP keep-alive, and every
// waiting request then fails.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio.hpp>
#include <libssh/callbacks.h>

#include "common/result.hpp"
#include "sftp/sftp_packet.hpp"
#include "ssh/ssh_connection.hpp"

namespace hz {

// The slot of one request in flight; filled by the driver.
struct SftpPending {
  explicit SftpPending(const asio::any_io_executor& ex) : timer(ex, std::chrono::steady_clock::time_point::max()) {}
  std::optional<Result<sftp::Reply>> reply;
  asio::steady_timer timer;
};
using SftpPendingPtr = std::shared_ptr<SftpPending>;

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  // Steps 2 to 4 of opening: a session channel, the subsystem request (its answer is not awaited,
  // but a refusal fails the handshake), INIT and VERSION. Errors are the final French texts.
  // Runs on conn's strand.
  static asio::awaitable<Result<std::shared_ptr<SftpClient>>> open(SshConnectionPtr conn);
  // Another SFTP channel on the same connection (its own server process and its own receive
  // window); it leaves the connection open when it ends.
  static asio::awaitable<Result<std::shared_ptr<SftpClient>>> open_beside(SshConnectionPtr conn);

  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  const asio::any_io_executor& executor() const { return executor_; }
  // Ends the driver: requests still waiting fail, the channel and the connection are released.
  // Idempotent; on the strand.
  void stop();

  // Sends one request (its id is set here) and answers the slot to wait on. A failed connection
  // answers a slot that is already filled.
  SftpPendingPtr send(sftp::Request request);
  SftpPendingPtr send_write(std::string_view handle, std::uint64_t offset, std::string_view data);
  static asio::awaitable<Result<sftp::Reply>> wait(SftpPending& pending);
  static bool ready(const SftpPending& pending) { return pending.reply.has_value(); }
  asio::awaitable<Result<sftp::Reply>> call(sftp::Request request);

  // The operations; failures carry the client's text of the server's status or of the lost
  // connection, without the caller's prefix.
  asio::awaitable<Result<std::vector<sftp::NameEntry>>> realpath(std::string path);
  asio::awaitable<Result<std::vector<sftp::NameEntry>>> read_dir(std::string path);
  asio::awaitable<Result<sftp::Attrs>> stat(std::string path);
  asio::awaitable<Result<sftp::Attrs>> lstat(std::string path);
  asio::awaitable<Status> mkdir(std::string path);
  asio::awaitable<Status> rmdir(std::string path);
  asio::awaitable<Status> remove(std::string path);
  asio::awaitable<Status> rename(std::string from, std::string to);
  asio::awaitable<Result<std::string>> open_file(std::string path, std::uint32_t pflags);
  asio::awaitable<Status> close_handle(std::string handle);
  // CLOSE without waiting for the answer, whose failure is never reported.
  void close_handle_no_wait(const std::string& handle);

  // How many requests wait for an answer (for tests).
  std::size_t in_flight() const { return pending_.size(); }

 private:
  explicit SftpClient(SshConnectionPtr conn);
  static asio::awaitable<Result<std::shared_ptr<SftpClient>>> open_channel(SshConnectionPtr conn, bool owns);
  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* user);
  static void on_close(ssh_session, ssh_channel, void* user);
  static asio::awaitable<void> drive(std::shared_ptr<SftpClient> self);
  void flush_out();
  Status take_replies();
  void fail_all(const std::string& text);
  void complete(const SftpPendingPtr& p, Result<sftp::Reply> r);
  SftpPendingPtr enqueue(std::uint32_t id);
  void wake();
  void release_channel();

  asio::any_io_executor executor_;
  SshConnectionPtr conn_;
  SshChannelPtr channel_;
  ssh_channel_callbacks_struct callbacks_{};
  std::string in_;            // bytes from the server not yet parsed
  std::size_t in_at_ = 0;
  std::string out_;           // framed requests not yet taken by libssh
  std::size_t out_at_ = 0;
  std::unordered_map<std::uint32_t, SftpPendingPtr> pending_;
  std::uint32_t next_id_ = 1;
  bool subsystem_pending_ = false;
  bool closed_by_server_ = false;
  bool stopped_ = false;
  bool owns_connection_ = true;
  bool pumping_ = false;  // this client's driver is reading the connection
  std::optional<std::string> failure_;  // once set, every request fails with it
  std::function<void()> waker_;
};

// Text of a status reply: a French word for the code, the server's own message after it.
std::string sftp_status_text(const sftp::StatusReply& status);

}  // namespace hz
