/*
 * Opens an SSH client session over libssh and keeps it alive from asio coroutines.
 * connect_ssh_target runs the steps in order: credential guard, name look-up, TCP connection,
 * handshake with host key check, authentication. The handshake moves the socket into an
 * SshConnection, which owns the descriptor, the libssh session and its event loop, and closes them
 * on each failure path. Afterwards wait_io sleeps until there is something to do and pump lets
 * libssh process it. The connection's state has no lock, so its methods belong on its executor;
 * the function returned by waker() is the way in from other threads.
 */
#include "ssh/ssh_connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <libssh/server.h>  // ssh_send_keepalive, which also serves clients

#include "common/runtime.hpp"
#include "ssh/ssh_events.hpp"

namespace hz {

namespace {

using asio::experimental::as_tuple;
using Clock = std::chrono::steady_clock;

// Builds the comma-separated form that libssh list options take: {"a", "b"} gives "a,b", and an
// empty vector gives "".
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) {
    if (!s.empty()) s += ',';
    s += a;
  }
  return s;
}

// libssh refuses a list only when it knows none of it; names it lacks (mlkem768x25519, DH groups
// 15 and 17, the server-side extension markers) are dropped and it adds its own client markers.
int set_list(ssh_session s, ssh_options_e option, const std::vector<std::string>& names) {
  const std::string all = join(names);
  if (ssh_options_set(s, option, all.c_str()) == SSH_OK) return SSH_OK;
  std::vector<std::string> known;
  // Each name is tried alone, and each success overwrites the option. The final call is therefore
  // needed to install all the known names together; they keep the caller's order, which is the
  // order of preference.
  for (const auto& n : names)
    if (ssh_options_set(s, option, n.c_str()) == SSH_OK) known.push_back(n);
  if (known.empty()) return SSH_ERROR;
  return ssh_options_set(s, option, join(known).c_str());
}

// Applies the settings without stopping at a failure and reports once at the end with libssh's
// last error text. All of this must happen before ssh_connect, which starts negotiating with these
// lists.
Status apply_config(ssh_session s, const SshClientConfig& cfg, const std::string& host_literal, std::uint16_t port,
                    const std::string& username, int fd) {
  const int off = 0;
  const int verbosity = SSH_LOG_NOLOG;
  // libssh reads the port through a pointer to unsigned int, so the 16-bit value has to be widened
  // first; passing its own address would read past it.
  unsigned int uport = port;
  bool ok = true;
  // Never read ssh_config files, known_hosts files, the agent or ~/.ssh identities: they could
  // change algorithms or run a ProxyCommand.
  ok &= ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK;
  ok &= ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK;
  ok &= ssh_options_set(s, SSH_OPTIONS_HOST, host_literal.c_str()) == SSH_OK;
  ok &= ssh_options_set(s, SSH_OPTIONS_PORT, &uport) == SSH_OK;
  ok &= ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK;
  ok &= ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK;
  // An empty name is not handed over, and a refusal here does not fail the set-up: the
  // authentication calls receive the user name again.
  if (!username.empty()) (void)ssh_options_set(s, SSH_OPTIONS_USER, username.c_str());
  ok &= set_list(s, SSH_OPTIONS_KEY_EXCHANGE, cfg.kex) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_HOSTKEYS, cfg.host_keys) == SSH_OK;
  // ssh-rsa (SHA-1) signatures stay allowed for servers without server-sig-algs.
  ok &= set_list(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, cfg.host_keys) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_CIPHERS_C_S, cfg.ciphers) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_CIPHERS_S_C, cfg.ciphers) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_HMAC_C_S, cfg.macs) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_HMAC_S_C, cfg.macs) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_COMPRESSION_C_S, cfg.compression) == SSH_OK;
  ok &= set_list(s, SSH_OPTIONS_COMPRESSION_S_C, cfg.compression) == SSH_OK;
  std::uint64_t rekey_bytes = cfg.rekey_bytes;
  std::uint32_t rekey_seconds = cfg.rekey_seconds;
  ok &= ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK;
  ok &= ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK;
  // The option takes a pointer to socket_t. With a connected descriptor supplied, libssh opens no
  // connection itself, and the host option above only names the peer.
  socket_t sock = fd;
  ok &= ssh_options_set(s, SSH_OPTIONS_FD, &sock) == SSH_OK;
  if (!ok) return make_error(std::string("configuration SSH refusée : ") + ssh_get_error(s));
  return {};
}

// The parameter is unsigned char because std::tolower is undefined for negative values, which the
// bytes of accented text would be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// An operand for the || in wait_io. A direction that is not wanted must not complete, or it would
// win the race at once, so it parks on a timer that never expires until the group cancels it.
// as_tuple turns that cancellation into a plain return instead of an exception.
asio::awaitable<void> ready(asio::posix::stream_descriptor& d, asio::posix::stream_descriptor::wait_type t, bool on) {
  if (!on) {
    asio::steady_timer park(d.get_executor(), Clock::time_point::max());
    co_await park.async_wait(as_tuple(asio::use_awaitable));
    co_return;
  }
  co_await d.async_wait(t, as_tuple(asio::use_awaitable));
}

// The flag is checked and the wait started in one step on the strand, so no wake is lost.
template <class W>
asio::awaitable<void> woken(W& w, bool on) {
  if (!on) {
    asio::steady_timer park(w.timer.get_executor(), Clock::time_point::max());
    co_await park.async_wait(as_tuple(asio::use_awaitable));
    co_return;
  }
  // A wake that came before the wait has left pending set, so the wait is skipped. Several early
  // wakes merge into one, and the woken side must therefore look at all its work, not at one item.
  if (!w.pending) co_await w.timer.async_wait(as_tuple(asio::use_awaitable));
  w.pending = false;
}

asio::awaitable<void> tick(asio::steady_timer& t) { co_await t.async_wait(as_tuple(asio::use_awaitable)); }

}  // namespace

// Built on first use and shared read-only from then on. The order within each list matters: SSH
// settles on the first client entry that the server also supports, so the older SHA-1 and CBC
// names at the end are reached only when nothing before them matches.
std::shared_ptr<const SshClientConfig> ssh_client_config() {
  static const auto config = [] {
    auto c = std::make_shared<SshClientConfig>();
    c->kex = {"mlkem768x25519-sha256", "curve25519-sha256", "curve25519-sha256@libssh.org",
              "diffie-hellman-group-exchange-sha256", "diffie-hellman-group18-sha512",
              "diffie-hellman-group17-sha512", "diffie-hellman-group16-sha512", "diffie-hellman-group15-sha512",
              "diffie-hellman-group14-sha256", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
              "diffie-hellman-group-exchange-sha1", "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1",
              "ext-info-c", "ext-info-s", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"};
    c->host_keys = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                    "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    c->ciphers = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr",
                  "aes128-ctr", "aes256-cbc", "aes192-cbc", "aes128-cbc"};
    c->macs = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256",
               "hmac-sha1-etm@openssh.com", "hmac-sha1"};
    c->compression = {"none", "zlib", "zlib@openssh.com"};
    return std::shared_ptr<const SshClientConfig>(std::move(c));
  }();
  return config;
}

// The fingerprint is shown before the check, so the user sees it even when the key is refused. The
// record is kept under the host as written in the target, not its resolved address: one server
// reached by name and by address has two entries.
Status SshClientHandler::check_server_key(const SshTarget& target, const std::string& fingerprint) {
  send_ssh_status(status_, "Empreinte serveur", fingerprint);
  return known_.check_and_record(target.host, target.port, fingerprint);
}

// ssh_new may return null. The constructor cannot report that, so the handshake tests session_
// right after construction.
SshConnection::SshConnection(asio::any_io_executor ex, const SshClientConfig& config)
    : executor_(std::move(ex)),
      session_(ssh_new()),
      wake_(std::make_shared<WakeState>(executor_)),
      keepalive_interval_(config.keepalive_interval),
      keepalive_max_missed_(config.keepalive_max_missed),
      next_tick_(Clock::now() + config.keepalive_interval) {}

// The order matters: disconnect takes the session out of the event loop, then the loop is freed,
// then the session. released_ is shared with the deleters of channels handed out earlier, which
// may outlive this object.
SshConnection::~SshConnection() {
  disconnect();
  released_->store(true);
  if (event_) ssh_event_free(event_);
  if (session_) ssh_free(session_);
}

// Gives a null pointer after a disconnect, and also when libssh cannot create the channel, so
// callers must test the result.
SshChannelPtr SshConnection::new_channel() {
  if (disconnected_ || !session_) return SshChannelPtr(nullptr, SshChannelFree{released_});
  return SshChannelPtr(ssh_channel_new(session_), SshChannelFree{released_});
}

// Can be called repeatedly; the first call does the work. The flag is set first so that coroutines
// resumed by the cancellations below find the connection closed.
void SshConnection::disconnect() {
  if (disconnected_) return;
  disconnected_ = true;
  released_->store(true);  // ssh_disconnect frees the channels
  if (event_ && session_) ssh_event_remove_session(event_, session_);
  // ssh_disconnect runs only if libssh has taken the descriptor. It comes before the close because
  // it may still write a disconnect message to the socket.
  if (session_ && fd_handed_) {
    ssh_disconnect(session_);
    // libssh 0.10 leaves a socket given by SSH_OPTIONS_FD open on disconnect.
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // watch_ holds a duplicate descriptor, so closing fd_ does not close it. Closing it also ends
  // the waits that wait_io has pending on it.
  if (watch_) {
    std::error_code ec;
    watch_->close(ec);
  }
  for (auto* t : read_waiters_) t->cancel();
}

// Returns at the deadline, when new bytes are announced, or on disconnect, without saying which;
// the caller has to look at its own state again.
asio::awaitable<void> SshConnection::wait_for_reads(Clock::time_point deadline) {
  if (disconnected_) co_return;
  asio::steady_timer timer(executor_, deadline);
  read_waiters_.push_back(&timer);
  // The list holds a pointer to a timer in this coroutine's frame. The guard is declared after the
  // timer and so destroyed before it, which removes the pointer even if the coroutine is destroyed
  // while suspended.
  struct Leave {
    std::vector<asio::steady_timer*>& list;
    asio::steady_timer* t;
    ~Leave() { std::erase(list, t); }
  } leave{read_waiters_, &timer};
  co_await timer.async_wait(as_tuple(asio::use_awaitable));
}

// Wakes the readers only if the byte counter moved since the last announcement: with 500 announced
// and 500 counted nothing happens, with 620 counted they are all woken and 620 is remembered.
// Cancelling does not run the waiters inside the loop, so the list cannot change under it.
bool SshConnection::announce_reads() {
  if (traffic_.in_bytes == announced_in_) return false;
  announced_in_ = traffic_.in_bytes;
  for (auto* t : read_waiters_) t->cancel();
  return true;
}

bool SshConnection::connected() const {
  if (disconnected_ || !session_) return false;
  if (!ssh_is_connected(session_)) return false;
  return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

// wait_io asks for writability only when this is true. A socket with room is writable at all
// times, so waiting for it with nothing to send would return at once and spin.
bool SshConnection::output_pending() const {
  return session_ && !disconnected_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
}

// The returned function can be called from another thread and after the connection is gone: it
// posts to the executor and holds the wake state weakly. pending is set before the cancel so that
// a coroutine not yet waiting still finds the wake.
std::function<void()> SshConnection::waker() const {
  return [ex = executor_, weak = std::weak_ptr<WakeState>(wake_)] {
    asio::post(ex, [weak] {
      if (auto w = weak.lock()) {
        w->pending = true;
        w->timer.cancel();
      }
    });
  };
}

// Restarts the silence count. seen_in_ is kept apart from announced_in_ because the two are
// brought up to date at different moments: one serves the keep-alive, the other the waiting
// readers.
void SshConnection::note_traffic() {
  seen_in_ = traffic_.in_bytes;
  missed_ = 0;
  next_tick_ = Clock::now() + keepalive_interval_;
}

void SshConnection::send_keepalive() {
  // libssh keeps one global request pending: the first call may only collect the previous
  // answer, the second then sends.
  (void)ssh_send_keepalive(session_);
  (void)ssh_send_keepalive(session_);
}

// True means the output was not confirmed as sent: libssh still holds some, the flush failed, or
// the connection is down. The zero timeout keeps the call from blocking.
bool SshConnection::flush() {
  if (!connected()) return true;
  return ssh_blocking_flush(session_, 0) != SSH_OK;
}

// Lets libssh read and dispatch without blocking, at most 128 rounds of 4 KiB or 512 KiB per call,
// so a busy server cannot hold the strand. keep_going is asked before each round and can stop
// earlier. The result tells whether the connection still stands; before the event loop exists,
// that is all it does.
bool SshConnection::pump(const std::function<bool()>& keep_going) {
  if (!event_) return connected();
  // libssh reads at most 4 KiB per round; this many rounds per pump, then commands get a turn.
  constexpr int kPumpRounds = 128;
  for (int round = 0; round < kPumpRounds; ++round) {
    if (!keep_going()) break;
    const int rc = ssh_event_dopoll(event_, 0);
    if (!connected()) return false;
    // Nothing was ready: the socket is dry (no extra system call to ask).
    if (rc == SSH_AGAIN || rc == SSH_ERROR) break;
  }
  announce_reads();
  return connected();
}

// Succeeds when the socket is readable, when pending output can be written, or on a wake, as far
// as the caller asked for each. It does not say which, so the caller should pump, flush and check
// its queue. It fails on a closed connection, a cancellation or a silent server.
asio::awaitable<Status> SshConnection::wait_io(SshWait what) {
  using namespace asio::experimental::awaitable_operators;
  // What an earlier call read (a write reads too) may be a side channel's.
  announce_reads();
  for (;;) {
    if (disconnected_ || !watch_ || !watch_->is_open()) co_return make_error("connexion fermée");
    // Bytes libssh read inside any call since the last look (our keep-alive's answer included)
    // show the server alive.
    if (traffic_.in_bytes != seen_in_) note_traffic();
    const auto now = Clock::now();
    if (now >= next_tick_) {
      // Silence counts only while the caller reads; otherwise an answer could sit unread in the
      // socket and the server would look dead. With a limit of 3, keep-alives go out after 1, 2
      // and 3 silent intervals, and the fourth ends the wait with an error.
      if (what.read) {
        if (missed_ >= keepalive_max_missed_) co_return make_error("le serveur ne répond plus");
        ++missed_;
        send_keepalive();
      }
      // An answer read inside the send itself counts at once, not one interval later.
      if (traffic_.in_bytes != seen_in_)
        note_traffic();
      else
        next_tick_ = now + keepalive_interval_;
    }
    asio::steady_timer timer(executor_, next_tick_);
    // The first operand to finish cancels the others, and r.index() follows their order here: 0
    // read, 1 write, 2 timer, 3 wake. The switch below depends on that order.
    auto r = co_await (ready(*watch_, asio::posix::stream_descriptor::wait_read, what.read) ||
                       ready(*watch_, asio::posix::stream_descriptor::wait_write, what.write && output_pending()) ||
                       tick(timer) || woken(*wake_, what.wake));
    // The operands swallow their errors, so an outside cancellation would look like a normal
    // completion; only the coroutine's cancellation state reveals it.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return make_error("opération annulée");
    switch (r.index()) {
      // Readability counts as a sign of life before libssh has read a byte. A write or a wake
      // proves nothing about the server and leaves the missed count alone.
      case 0:
        note_traffic();
        co_return Status{};
      case 1:
      case 3:
        co_return Status{};
      default:
        break;  // keep-alive tick
    }
  }
}

// Matching is done on a lower-case copy, while the detail shown keeps libssh's own wording. "No
// match for method mac algo" gives the cipher message, which covers both ciphers and MACs; a text
// that fits no group gets the general one.
std::string ssh_negotiation_error(std::string_view description) {
  const std::string d = lower(description);
  const std::string detail(description);
  // libssh words these "no match for method <kind>"; the OpenSSH-style fragments are kept too.
  if (contains(d, "no common kex") || contains(d, "no match for method kex algos"))
    return "Échec de la négociation SSH : aucun algorithme d'échange de clés commun. Le serveur est probablement "
           "trop ancien ou restreint. Détail : " + detail;
  if (contains(d, "no common cipher") || contains(d, "no common mac") || contains(d, "no match for method encryption") ||
      contains(d, "no match for method mac"))
    return "Échec de la négociation SSH : aucun algorithme de chiffrement commun. Détail : " + detail;
  if (contains(d, "no common key") || contains(d, "no common host key") ||
      contains(d, "no match for method server host key"))
    return "Échec de la négociation SSH : aucun algorithme de clé d'hôte commun. Détail : " + detail;
  return "Échec de la négociation SSH : " + detail;
}

// A partial success or a request for interactive answers also reads as a refusal, since no further
// method is attempted after it.
std::string ssh_auth_error(int rc, std::string_view description) {
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL || rc == SSH_AUTH_INFO) return "Authentification refusée";
  return "Échec de l'authentification : " + std::string(description);
}

// Takes over the socket and returns a connection whose host key was accepted but which is not yet
// authenticated. target and handler are held by reference and must outlive the call.
asio::awaitable<Result<SshConnectionPtr>> ssh_handshake_with_timeout(const SshClientConfig& config,
                                                                     asio::ip::tcp::socket socket,
                                                                     const SshTarget& target, SshClientHandler& handler,
                                                                     std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<SshConnection> conn(new SshConnection(ex, config));
  if (!conn->session_) co_return make_error("Échec de la négociation SSH : session SSH impossible à créer");
  std::error_code ec;
  // Read before release(), after which the asio socket no longer has a descriptor to ask.
  const auto peer = socket.remote_endpoint(ec);
  if (ec) co_return make_error("Échec de la négociation SSH : " + ec.message());
  const int fd = socket.release(ec);
  if (ec) co_return make_error("Échec de la négociation SSH : " + ec.message());
  // From here the connection owns the descriptor, so the early returns below close it through the
  // destructor.
  conn->fd_ = fd;
  // libssh must never block a runtime thread on a full socket.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    co_return make_error("Échec de la négociation SSH : " + std::string(std::strerror(errno)));
  // asio closes the descriptor it watches, and disconnect closes fd_; a duplicate gives each side
  // its own to close. Both refer to the same socket, so readiness is the same.
  const int watch_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch_fd < 0) co_return make_error("Échec de la négociation SSH : " + std::string(std::strerror(errno)));
  conn->watch_.emplace(ex, watch_fd);

  ssh_session s = conn->session_;
  auto st = apply_config(s, config, peer.address().to_string(), target.port, target.username, fd);
  if (!st) co_return make_error("Échec de la négociation SSH : " + st.message());
  // In non-blocking mode ssh_connect returns SSH_AGAIN instead of waiting, which lets the strand
  // do other work between calls.
  ssh_set_blocking(s, 0);
  // libssh adds the bytes it reads from the socket to traffic_, which the keep-alive and
  // announce_reads rely on. The session keeps the pointer, so the counter must live as long as the
  // session.
  ssh_set_counters(s, &conn->traffic_, nullptr);

  auto step = [&]() -> asio::awaitable<Status> {
    auto rc = co_await conn->drive([&] {
      const int r = ssh_connect(s);
      // Notes the moment libssh adopts the descriptor. If the deadline strikes before that,
      // disconnect skips ssh_disconnect and just closes the socket.
      if (!conn->fd_handed_ && ssh_get_fd(s) == conn->fd_) conn->fd_handed_ = true;
      return r;
    });
    if (!rc) co_return make_error("Échec de la négociation SSH : " + rc.message());
    if (*rc != SSH_OK) co_return make_error(ssh_negotiation_error(ssh_get_error(s)));
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK || !raw)
      co_return make_error("Échec de la négociation SSH : clé d'hôte du serveur illisible");
    SshKeyPtr key(raw);
    auto fingerprint = ssh_key_fingerprint(key.get());
    if (!fingerprint) co_return make_error("Échec de la négociation SSH : " + fingerprint.message());
    // Comes before authentication, so a server whose key is refused receives no credential.
    co_return handler.check_server_key(target, *fingerprint);
  };
  // One deadline covers both negotiation and key check. An empty outer result is a time-out; the
  // inner status carries the errors of the step itself.
  auto r = co_await with_deadline(step(), limit);
  if (!r) co_return make_error("Hôte injoignable (délai dépassé)");
  if (!*r) co_return r->error();
  // The event loop is attached only after the handshake, which calls ssh_connect directly; from
  // now on pump has something to poll.
  conn->event_ = ssh_event_new();
  if (!conn->event_ || ssh_event_add_session(conn->event_, s) != SSH_OK)
    co_return make_error("Échec de la négociation SSH : boucle d'événements libssh indisponible");
  // Counts the handshake's bytes as seen and starts a full keep-alive interval now, not at
  // construction.
  conn->note_traffic();
  co_return conn;
}

// Tells a refused key (false) from a failure (error), so a caller can word them differently or
// offer another key.
asio::awaitable<Result<bool>> ssh_authenticate_publickey(SshConnection& conn, const std::string& username,
                                                         ssh_key key) {
  // libssh picks the RSA signature hash from the server's server-sig-algs (SHA-512, SHA-256,
  // else ssh-rsa, which the accepted types allow).
  auto rc = co_await conn.drive([&] { return ssh_userauth_publickey(conn.session(), username.c_str(), key); },
                                SSH_AUTH_AGAIN);
  if (!rc) co_return make_error("Échec de l'authentification : " + rc.message());
  if (*rc == SSH_AUTH_SUCCESS) co_return true;
  if (*rc == SSH_AUTH_DENIED || *rc == SSH_AUTH_PARTIAL) co_return false;
  co_return make_error(ssh_auth_error(*rc, ssh_get_error(conn.session())));
}

namespace {

// A passphrase-protected key costs a derivation of up to a second or so: keys are decoded on a
// small pool of their own, never on the thread that runs the connection's strand.
asio::thread_pool& key_decoding_pool() {
  static asio::thread_pool pool(2);
  return pool;
}

// Expects a key text or a key file; std::get throws for the other alternatives, which
// ssh_authenticate handles before it gets here. A key given as text is decoded without a
// passphrase.
Result<SshKeyPtr> credential_key(const SshCredential& credential) {
  if (const auto* t = std::get_if<SshPrivateKeyText>(&credential)) return decode_private_key(t->text.view(), nullptr);
  const auto& f = std::get<SshKeyFile>(credential);
  return load_private_key_file(f.path, f.passphrase ? &*f.passphrase : nullptr);
}

}  // namespace

asio::awaitable<Status> ssh_authenticate(SshConnection& conn, const std::string& username,
                                         const SshCredential& credential) {
  if (const auto* p = std::get_if<SshPassword>(&credential)) {
    auto rc = co_await conn.drive(
        [&] { return ssh_userauth_password(conn.session(), username.c_str(), p->password.c_str()); }, SSH_AUTH_AGAIN);
    if (!rc) co_return make_error("Échec de l'authentification : " + rc.message());
    if (*rc == SSH_AUTH_SUCCESS) co_return Status{};
    co_return make_error(ssh_auth_error(*rc, ssh_get_error(conn.session())));
  }
  if (std::holds_alternative<SshNoCredential>(credential)) co_return make_error("Aucun identifiant — renseignez la fiche");
  // The job holds its own copy of the credential, because a pool thread may still be decoding
  // after this coroutine and the caller's object are gone.
  auto work = [credential] { return credential_key(credential); };
  auto key = co_await run_blocking(key_decoding_pool(), std::move(work));
  if (!key) co_return make_error("Clé privée illisible : " + key.message());
  auto accepted = co_await ssh_authenticate_publickey(conn, username, key->get());
  if (!accepted) co_return accepted.error();
  if (!*accepted) co_return make_error("Authentification refusée");
  co_return Status{};
}

// Each network step has its own time limit rather than one for the whole. A failure returns the
// message for the user, and a connection already made is closed as its pointer goes out of scope.
asio::awaitable<Result<SshConnectionPtr>> connect_ssh_target(const SshTarget& target, SshClientHandler& handler,
                                                             Channel* status, NameResolver& resolver) {
  // Tested first, so a target that the guard rejects causes no look-up and no connection.
  if (auto guard = ssh_credential_guard(target); !guard) co_return guard.error();

  send_ssh_status(status, "Résolution de l'hôte…");
  // The helper's own bound sits just past ours, so a time-out is told apart from a resolver error.
  auto resolved = co_await with_deadline(
      resolver.resolve(target.host, target.port, LookupUse::interactive, kSshStepTimeout + std::chrono::seconds(1)),
      std::chrono::steady_clock::duration(kSshStepTimeout));
  if (!resolved) co_return make_error("Hôte injoignable (délai dépassé)");
  if (!*resolved || (*resolved)->empty()) co_return make_error("Hôte introuvable (DNS)");

  send_ssh_status(status, "Connexion TCP…");
  auto tcp = co_await tcp_connect_with_timeout(std::move(**resolved), kSshStepTimeout);
  // Our own limit and the system's connection time-out give the same message, as they mean the
  // same to the user.
  if (tcp.timed_out || tcp.error == asio::error::timed_out) co_return make_error("Hôte injoignable (délai dépassé)");
  if (!tcp.socket) {
    if (tcp.error == asio::error::connection_refused) co_return make_error("Connexion refusée (port fermé ?)");
    co_return make_error("Connexion impossible : " + tcp.error.message());
  }
  std::error_code ignored;
  // Sends small packets such as single keystrokes without waiting to group them. A failure costs
  // only latency and is ignored.
  tcp.socket->set_option(asio::ip::tcp::no_delay(true), ignored);

  send_ssh_status(status, "Négociation SSH…");
  auto conn = co_await ssh_handshake_with_timeout(*ssh_client_config(), std::move(*tcp.socket), target, handler);
  if (!conn) co_return conn.error();

  send_ssh_status(status, "Authentification…");
  auto auth = co_await ssh_authenticate(**conn, target.username, target.credential);
  if (!auth) co_return auth.error();
  co_return std::move(conn).value();
}

}  // namespace hz
