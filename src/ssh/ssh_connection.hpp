#pragma once
// The one SSH connection path: name resolution, TCP, the SSH handshake with the fixed client
// configuration, the host-key check, and authentication with the one stored method.
//
// libssh is not thread-safe: an SshConnection is driven by coroutines on one strand (its
// executor(), which must be a strand); every libssh call on it, its channels included, runs there. libssh runs in
// non-blocking mode and the coroutine waits on the socket between calls (wait_io), which also runs
// the keep-alive (15 s without traffic from the server, given up after 3 unanswered).
// Channels come from new_channel(), whose handles know when libssh has freed them already.
//
// Use from another feature (SFTP, scripts, agent):
//   auto strand = asio::make_strand(runtime.io());
//   co_await asio::co_spawn(strand, [&]() -> asio::awaitable<...> {
//     auto target = resolve_ssh_target(app_state, connection_id);       // copies under the lock
//     SshClientHandler handler(default_known_host_keys());              // check only, no report
//     auto conn = co_await connect_ssh_target(*target, handler, nullptr, runtime.resolver());
//     auto ch = (*conn)->new_channel();
//     auto rc = co_await (*conn)->drive([&] { return ssh_channel_open_session(ch.get()); });
//     ...  // between libssh calls: co_await conn->wait_io(); conn->pump(...);
//   }, asio::use_awaitable);
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <asio.hpp>
#include <libssh/libssh.h>

#include "common/channel.hpp"
#include "common/name_resolver.hpp"
#include "common/result.hpp"
#include "common/tcp_connect.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_keys.hpp"
#include "ssh/ssh_target.hpp"

namespace hz {

// libssh frees every channel of a session on disconnect and on ssh_free; a channel handle freed
// after that must leave it alone.
struct SshChannelFree {
  std::shared_ptr<const std::atomic<bool>> session_released;
  void operator()(ssh_channel c) const {
    if (session_released && !session_released->load()) ssh_channel_free(c);
  }
};
using SshChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelFree>;

inline constexpr std::chrono::seconds kSshStepTimeout{10};

// The fixed client configuration. libssh has no public setting for the channel window, the
// group-exchange sizes or the disconnect description; those stay at libssh's values.
struct SshClientConfig {
  std::vector<std::string> kex;
  std::vector<std::string> host_keys;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  std::vector<std::string> compression;
  std::chrono::seconds keepalive_interval{15};
  unsigned keepalive_max_missed = 3;
  std::uint64_t rekey_bytes = 1073741824;
  std::uint32_t rekey_seconds = 3600;
  std::uint32_t initial_window = 2097152;
  std::uint32_t max_packet = 32768;
  std::size_t channel_buffer = 100;  // output messages queued before the connection stops reading
  std::uint32_t gex_min = 3072, gex_preferred = 8192, gex_max = 8192;
};
std::shared_ptr<const SshClientConfig> ssh_client_config();

// The server-key check of every SSH connection; the terminal's also reports the fingerprint.
class SshClientHandler {
 public:
  explicit SshClientHandler(KnownHostKeys& known, Channel* status = nullptr) : known_(known), status_(status) {}
  Status check_server_key(const SshTarget& target, const std::string& fingerprint);

 private:
  KnownHostKeys& known_;
  Channel* status_;
};

// tcp_connect_with_timeout and its outcome live in common/tcp_connect.hpp (RDP connects the same way).
inline asio::awaitable<TcpConnectOutcome> tcp_connect_with_timeout(std::vector<asio::ip::tcp::endpoint> addresses) {
  return tcp_connect_with_timeout(std::move(addresses), kSshStepTimeout);
}

// What wait_io waits for besides the keep-alive.
struct SshWait {
  bool read = true;  // false while the reader is held back; the keep-alive then counts no misses
  bool wake = false;  // also return when wake() is called
  // false once a flush() has sent everything: libssh's write interest outlives its data until its
  // own poll sees the socket writable, which it does not while the reader is held back.
  bool write = true;
};

class SshConnection {
 public:
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  ~SshConnection();

  ssh_session session() const { return session_; }
  // A new (not yet opened) channel; empty on failure.
  SshChannelPtr new_channel();
  const asio::any_io_executor& executor() const { return executor_; }

  // Until the socket is readable (or writable while libssh has output queued), a wake, or the
  // keep-alive gives up (error). Cancellation ends it with an error too.
  asio::awaitable<Status> wait_io(SshWait what = {});

  // Calls op until it answers something else than again (SSH_AGAIN / SSH_AUTH_AGAIN).
  template <class Op>
  asio::awaitable<Result<int>> drive(Op op, int again = SSH_AGAIN) {
    for (;;) {
      const int rc = op();
      if (rc != again) co_return rc;
      auto st = co_await wait_io();
      if (!st) co_return st.error();
    }
  }

  // Reads and processes what has arrived (channel callbacks run inside), while keep_going();
  // false once the connection is gone.
  bool pump(const std::function<bool()>& keep_going);
  // Sends what libssh still holds, without waiting; true while some is left (or the connection failed).
  bool flush();
  bool connected() const;
  bool output_pending() const;

  // Thread-safe: makes a wait_io({.wake = true}) return.
  std::function<void()> waker() const;

  // Side channels (host facts, shell test) run beside the owner, the coroutine that pumps and
  // waits on the socket: a side coroutine on the strand waits here until libssh has read
  // something new (in the owner's pump or in anyone's call), the connection ends, or deadline.
  asio::awaitable<void> wait_for_reads(std::chrono::steady_clock::time_point deadline);
  // Ends the waits above when libssh has read bytes since the last call; answers whether it had.
  bool announce_reads();

  // Sends the disconnect message and closes; later libssh calls on it fail.
  void disconnect();

 private:
  friend asio::awaitable<Result<std::shared_ptr<SshConnection>>> ssh_handshake_with_timeout(
      const SshClientConfig&, asio::ip::tcp::socket, const SshTarget&, SshClientHandler&,
      std::chrono::steady_clock::duration);
  // Touched only on the connection's strand; wakers post there.
  struct WakeState {
    explicit WakeState(const asio::any_io_executor& ex) : timer(ex, std::chrono::steady_clock::time_point::max()) {}
    asio::steady_timer timer;
    bool pending = false;
  };

  SshConnection(asio::any_io_executor ex, const SshClientConfig& config);
  void note_traffic();
  void send_keepalive();

  asio::any_io_executor executor_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  int fd_ = -1;  // owned by libssh once handed over
  bool fd_handed_ = false;
  std::optional<asio::posix::stream_descriptor> watch_;  // a dup of the socket, only for readiness
  std::shared_ptr<WakeState> wake_;
  std::chrono::steady_clock::duration keepalive_interval_;
  unsigned keepalive_max_missed_;
  std::chrono::steady_clock::time_point next_tick_;
  unsigned missed_ = 0;
  // libssh counts the bytes it reads, also those read inside other calls than ours.
  ssh_counter_struct traffic_{};
  std::uint64_t seen_in_ = 0;
  bool disconnected_ = false;
  std::vector<asio::steady_timer*> read_waiters_;
  std::uint64_t announced_in_ = 0;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

using SshConnectionPtr = std::shared_ptr<SshConnection>;

// Negotiation failure texts, from the library's description.
std::string ssh_negotiation_error(std::string_view description);
// SSH_AUTH_DENIED / SSH_AUTH_PARTIAL: "Authentification refusée"; others with the description.
std::string ssh_auth_error(int rc, std::string_view description);

// Identification exchange, key exchange and the host-key check, bounded by limit. Errors are the
// final French texts.
asio::awaitable<Result<SshConnectionPtr>> ssh_handshake_with_timeout(
    const SshClientConfig& config, asio::ip::tcp::socket socket, const SshTarget& target, SshClientHandler& handler,
    std::chrono::steady_clock::duration limit = kSshStepTimeout);

asio::awaitable<Result<bool>> ssh_authenticate_publickey(SshConnection& conn, const std::string& username, ssh_key key);
asio::awaitable<Status> ssh_authenticate(SshConnection& conn, const std::string& username,
                                         const SshCredential& credential);

// The whole path; status (the terminal's channel) receives each phase. Run it on the strand that
// will own the connection.
asio::awaitable<Result<SshConnectionPtr>> connect_ssh_target(const SshTarget& target, SshClientHandler& handler,
                                                             Channel* status, NameResolver& resolver);

}  // namespace hz
