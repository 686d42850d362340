#include "ssh/ssh_terminal.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <span>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <libssh/callbacks.h>

#include "commands/record_fields.hpp"
#include "common/random.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_events.hpp"
#include "ssh/ssh_target.hpp"

namespace hz {

namespace {

constexpr std::uint32_t kDefaultCols = 80;
constexpr std::uint32_t kDefaultRows = 24;
constexpr const char* kTerminalType = "xterm-256color";
// Output the page may have unfinished (a terminal page: not yet parsed) before the connection stops
// reading, besides the channel buffer's count of messages: the SSH window then holds the server
// back. A full channel buffer of full packets; with a PTY (packets of a few KiB) the count binds.
constexpr std::size_t kPageBehindBytes = 100 * 32768;
// A write up to this size is typed, not pasted: it goes out even while the page is behind.
constexpr std::size_t kTypedBytes = 256;
// Output that keeps coming (two wake-ups within kStreamGap) is read after a pause of kStreamPause,
// many packets per wake-up instead of one: every wake-up costs a pass through the runtime's
// threads. An echo, which comes alone, is read at once.
constexpr auto kStreamGap = std::chrono::milliseconds(2);
constexpr auto kStreamPause = std::chrono::milliseconds(1);

enum class Phase { pty, shell, running };

// Everything one terminal owns. The connection is declared first so that the channel is freed
// before it.
struct TerminalSession {
  SshConnectionPtr conn;
  SshChannelPtr channel;
  ChannelPtr events;
  SshCommandReceiver rx;
  std::string id;
  std::shared_ptr<SshSessions> sessions;
  ssh_channel_callbacks_struct callbacks{};
  std::size_t backlog_limit = 100;
  std::size_t behind_bytes_limit = kPageBehindBytes;
  // Outputs read since the last hand-over to the page, which takes them in one go.
  std::vector<std::string> batch;
  // Sizes of the outputs the page has not finished with, oldest first (those in `batch` included).
  std::deque<std::uint32_t> unfinished;
  std::size_t unfinished_bytes = 0;
  std::uint64_t output_total = 0;  // bytes of output read so far
  std::chrono::steady_clock::time_point last_output_read{};

  std::optional<std::uint32_t> code;
  std::string reason = "connexion perdue";
  bool retryable = true;

  bool closed_by_server = false;
  Phase phase = Phase::pty;
  bool refused = false;
  std::deque<SshSessionCommand> deferred;  // typed data and resizes wait for the shell request
  std::optional<std::string> command;  // run without a PTY instead of the shell
  std::shared_ptr<std::atomic<bool>> held_back = std::make_shared<std::atomic<bool>>(false);

  void hand_over() {
    if (!batch.empty()) (void)events->push_all(batch);
  }

  // Room for more output before the page is a set amount behind; counts what was read since the
  // last look at the page, without asking it.
  bool room() const { return unfinished.size() < backlog_limit && unfinished_bytes < behind_bytes_limit; }

  // True while the page has `backlog_limit` outputs or `behind_bytes_limit` bytes unfinished; the
  // connection then stops reading until the page is down to half of both, so that each wake-up
  // reads a batch (the registered callback wakes the task).
  bool hold_back_while_behind() {
    hand_over();
    if (events->closed()) return false;
    // The page finishes outputs in order: those it no longer has are the oldest.
    const std::size_t backlog = events->backlog();
    while (unfinished.size() > backlog) {
      unfinished_bytes -= unfinished.front();
      unfinished.pop_front();
    }
    if (room()) return false;
    if (!held_back->exchange(true))
      events->when_below(resume_at(), [flag = held_back, wake = conn->waker()] {
        flag->store(false);
        wake();
      });
    return true;
  }

  std::size_t resume_at() const {
    std::size_t n = 0, bytes = 0;
    for (auto it = unfinished.rbegin(); it != unfinished.rend() && n < backlog_limit / 2; ++it) {
      if (bytes + *it > behind_bytes_limit / 2) break;
      bytes += *it;
      ++n;
    }
    return n;
  }
};

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int, void* user) {
  auto* s = static_cast<TerminalSession*>(user);
  s->batch.push_back(ssh_output_json(std::span<const unsigned char>(static_cast<const unsigned char*>(data), len)));
  s->unfinished.push_back(len);
  s->unfinished_bytes += len;
  s->output_total += len;
  return static_cast<int>(len);
}

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  auto* s = static_cast<TerminalSession*>(user);
  s->code = static_cast<std::uint32_t>(status);
  s->reason = "commande terminée";
  s->retryable = false;
}

// A shell killed by a signal ended on the server's side: not a lost connection to retry.
void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
  auto* s = static_cast<TerminalSession*>(user);
  s->reason = "commande terminée";
  s->retryable = false;
}

void on_close(ssh_session, ssh_channel, void* user) { static_cast<TerminalSession*>(user)->closed_by_server = true; }

void install_callbacks(TerminalSession& s) {
  ssh_callbacks_init(&s.callbacks);
  s.callbacks.userdata = &s;
  s.callbacks.channel_data_function = on_data;
  s.callbacks.channel_exit_status_function = on_exit_status;
  s.callbacks.channel_exit_signal_function = on_exit_signal;
  s.callbacks.channel_close_function = on_close;
  ssh_set_channel_callbacks(s.channel.get(), &s.callbacks);
}

void mark_refused(TerminalSession& s) {
  s.refused = true;
  s.reason = "requête refusée par le serveur";
  s.retryable = false;
}

// Moves the PTY and shell requests on; libssh keeps one request pending per channel, so the
// shell request goes out only once the PTY has been answered. False when the session must end.
bool advance_requests(TerminalSession& s, std::uint32_t cols, std::uint32_t rows) {
  ssh_channel ch = s.channel.get();
  if (s.phase == Phase::pty) {
    const int rc = ssh_channel_request_pty_size(ch, kTerminalType, static_cast<int>(cols), static_cast<int>(rows));
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) {
      if (s.conn->connected()) mark_refused(s);
      return false;
    }
    s.phase = Phase::shell;
  }
  if (s.phase == Phase::shell) {
    const int rc = s.command ? ssh_channel_request_exec(ch, s.command->c_str()) : ssh_channel_request_shell(ch);
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) {
      if (s.conn->connected()) mark_refused(s);
      return false;
    }
    s.phase = Phase::running;
  }
  return true;
}

void close_locally(TerminalSession& s) {
  s.reason = "fermée localement";
  s.retryable = false;
  (void)ssh_channel_send_eof(s.channel.get());
  (void)ssh_channel_close(s.channel.get());
  s.conn->flush();
}

enum class WriteOutcome { written, failed, closing };

// Hands the bytes to libssh, waiting for the server's window when it is full. Output that
// arrives meanwhile is forwarded by the data callback. A server that never opens its window
// again must not keep the session from closing: a queued Close ends the wait.
asio::awaitable<WriteOutcome> write_all(TerminalSession& s, const std::string& bytes) {
  std::size_t off = 0;
  // A typed key (Ctrl+C during a flood) goes out at once; what it reads meanwhile is small.
  const bool typed = bytes.size() <= kTypedBytes;
  while (off < bytes.size()) {
    if (ssh_close_requested(s.rx)) co_return WriteOutcome::closing;
    // libssh reads inside its write calls, and the server may answer every byte (an echo):
    // no more pasting, hence no more reading, while the page is behind.
    if (!typed && s.hold_back_while_behind()) {
      const bool unsent = s.conn->output_pending() && s.conn->flush();
      auto st = co_await s.conn->wait_io({.read = false, .wake = true, .write = unsent});
      if (!st) co_return WriteOutcome::failed;
      continue;
    }
    // One packet per call keeps what a call reads meanwhile small.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - off, 32768);
    const int n = ssh_channel_write(s.channel.get(), bytes.data() + off, static_cast<std::uint32_t>(chunk));
    if (n < 0 || !s.conn->connected()) co_return WriteOutcome::failed;
    off += static_cast<std::size_t>(n);
    if (n == 0) {
      s.hand_over();
      auto st = co_await s.conn->wait_io({.read = true, .wake = true});
      if (!st) co_return WriteOutcome::failed;
    }
  }
  s.hand_over();
  co_return WriteOutcome::written;
}

// False when the command ends the session.
asio::awaitable<bool> run_command(TerminalSession& s, SshSessionCommand& cmd) {
  if (auto* w = std::get_if<SshWrite>(&cmd)) {
    switch (co_await write_all(s, w->bytes)) {
      case WriteOutcome::written:
        break;
      case WriteOutcome::failed:
        s.reason = "flux interrompu";
        co_return false;
      case WriteOutcome::closing:
        close_locally(s);
        co_return false;
    }
  } else if (auto* r = std::get_if<SshResize>(&cmd)) {
    (void)ssh_channel_change_pty_size(s.channel.get(), static_cast<int>(r->cols), static_cast<int>(r->rows));
  } else if (auto* h = std::get_if<SshHostInfo>(&cmd)) {
    if (h->start) h->start(s.conn);
  } else if (auto* p = std::get_if<SshPosixShell>(&cmd)) {
    if (p->start) p->start(s.conn);
  } else {
    close_locally(s);
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> session_loop(TerminalSession& s, std::uint32_t cols, std::uint32_t rows) {
  auto& conn = *s.conn;
  const auto wake = conn.waker();
  s.rx.on_ready(wake);
  if (s.refused) co_return;
  for (;;) {
    // Commands first; typed data and resizes wait until the shell has been requested.
    while (auto cmd = s.rx.try_pop()) {
      const bool now = s.phase == Phase::running || std::holds_alternative<SshClose>(*cmd) ||
                       std::holds_alternative<SshHostInfo>(*cmd) || std::holds_alternative<SshPosixShell>(*cmd);
      if (!now) {
        s.deferred.push_back(std::move(*cmd));
        continue;
      }
      if (!co_await run_command(s, *cmd)) co_return;
    }
    if (s.rx.senders_gone()) {
      close_locally(s);
      co_return;
    }
    // Server messages, until the page is a set amount behind: then SSH flow control holds the
    // server back. What one wake-up reads goes to the page in one hand-over.
    const std::uint64_t read_before = s.output_total;
    if (!s.hold_back_while_behind()) conn.pump([&] { return s.room(); });
    s.hand_over();
    if (s.closed_by_server || !conn.connected()) co_return;
    // After the pump, so that an answer it has just read is seen before waiting again.
    if (s.phase != Phase::running) {
      if (!advance_requests(s, cols, rows)) co_return;
      if (s.phase == Phase::running) {
        while (!s.deferred.empty()) {
          auto cmd = std::move(s.deferred.front());
          s.deferred.pop_front();
          if (!co_await run_command(s, cmd)) co_return;
        }
        continue;
      }
    }

    const bool stalled = s.hold_back_while_behind();
    // Held back, a write interest with nothing left to send would wake this loop at once, forever.
    const bool unsent = stalled && conn.output_pending() && conn.flush();
    if (!stalled && s.output_total != read_before) {
      const auto now = std::chrono::steady_clock::now();
      const bool streaming = now - s.last_output_read < kStreamGap;
      s.last_output_read = now;
      if (streaming && !conn.output_pending()) {
        asio::steady_timer pause(conn.executor(), kStreamPause);
        (void)co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        continue;
      }
    }
    auto st = co_await conn.wait_io({.read = !stalled, .wake = true, .write = !stalled || unsent});
    if (!st) co_return;
  }
}

asio::awaitable<void> ssh_session_task(std::unique_ptr<TerminalSession> s, std::uint32_t cols, std::uint32_t rows) {
  try {
    co_await session_loop(*s, cols, rows);
  } catch (...) {
    // an unexpected failure ends the session like a lost connection
  }
  s->hand_over();  // output read last comes before "exit"
  s->channel.reset();
  s->conn->disconnect();
  s->sessions->remove(s->id);
  (void)s->events->push(ssh_exit_json(s->code, s->reason, s->retryable));
  s->rx = SshCommandReceiver();
  s->conn.reset();
}

asio::awaitable<std::optional<Result<nlohmann::json>>> open_on_strand(Runtime& runtime, AppState& state,
                                                                      std::shared_ptr<SshSessions> sessions,
                                                                      SshOpenOptions opts, ChannelPtr events,
                                                                      KnownHostKeys& known) {
  using R = std::optional<Result<nlohmann::json>>;
  auto target = resolve_ssh_target(state, opts.connection_id);
  if (!target) co_return R(target.error());
  SshClientHandler handler(known, events.get());
  auto conn = co_await connect_ssh_target(*target, handler, events.get(), runtime.resolver());
  if (!conn) co_return R(conn.error());

  auto s = std::make_unique<TerminalSession>();
  s->conn = std::move(conn).value();
  s->events = events;
  s->sessions = sessions;
  s->backlog_limit = ssh_client_config()->channel_buffer;
  ssh_session session = s->conn->session();
  s->channel = s->conn->new_channel();
  if (!s->channel) co_return R(make_error(std::string("Ouverture du canal impossible : ") + ssh_get_error(session)));
  auto opened = co_await s->conn->drive([&] { return ssh_channel_open_session(s->channel.get()); });
  if (!opened) co_return R(make_error("Ouverture du canal impossible : " + opened.message()));
  if (*opened != SSH_OK) co_return R(make_error(std::string("Ouverture du canal impossible : ") + ssh_get_error(session)));
  install_callbacks(*s);

  const std::uint32_t cols = opts.cols.value_or(kDefaultCols);
  const std::uint32_t rows = opts.rows.value_or(kDefaultRows);
  // The requests go out now; their answers are the session task's business.
  s->command = std::move(opts.command_without_pty);
  int rc = s->command ? SSH_OK
                      : ssh_channel_request_pty_size(s->channel.get(), kTerminalType, static_cast<int>(cols),
                                                     static_cast<int>(rows));
  if (rc == SSH_ERROR && !s->conn->connected())
    co_return R(make_error(std::string("Allocation du terminal impossible : ") + ssh_get_error(session)));
  if (rc == SSH_ERROR) mark_refused(*s);
  if (rc == SSH_OK) {
    s->phase = Phase::shell;
    rc = s->command ? ssh_channel_request_exec(s->channel.get(), s->command->c_str())
                    : ssh_channel_request_shell(s->channel.get());
    if (rc == SSH_ERROR && !s->conn->connected())
      co_return R(make_error(std::string("Démarrage du shell impossible : ") + ssh_get_error(session)));
    if (rc == SSH_ERROR) mark_refused(*s);
    if (rc == SSH_OK) s->phase = Phase::running;
  }

  send_ssh_status(events.get(), "Session établie");
  std::string id = uuid_v4();
  auto queue = make_ssh_command_queue();
  sessions->insert(id, std::move(queue.sender));
  s->rx = std::move(queue.receiver);
  s->id = id;

  nlohmann::json answer = {{"sessionId", id}, {"host", target->host}, {"port", target->port},
                           {"username", target->username}};
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, ssh_session_task(std::move(s), cols, rows), asio::detached);
  co_return R(std::move(answer));
}

}  // namespace

Result<SshOpenOptions> read_ssh_open_options(const nlohmann::json& opts) {
  auto f = cmd::Fields::of(opts, "struct SshOpenOptions");
  if (!f) return f.error();
  SshOpenOptions o;
  auto id = f->text("connectionId");
  if (!id) return id.error();
  o.connection_id = std::move(*id);
  auto cols = f->opt_u32("cols");
  if (!cols) return cols.error();
  auto rows = f->opt_u32("rows");
  if (!rows) return rows.error();
  o.cols = *cols;
  o.rows = *rows;
  return o;
}

asio::awaitable<Result<nlohmann::json>> ssh_open(Runtime& runtime, AppState& state,
                                                 std::shared_ptr<SshSessions> sessions, SshOpenOptions opts,
                                                 ChannelPtr on_event, KnownHostKeys* known) {
  if (!on_event) co_return make_error("Ouverture du canal impossible : canal d'événements absent");
  KnownHostKeys& record = known ? *known : default_known_host_keys();
  // The connection and its session task live on one strand: libssh is not thread-safe.
  auto strand = asio::make_strand(runtime.io());
  auto r = co_await asio::co_spawn(
      strand, open_on_strand(runtime, state, std::move(sessions), std::move(opts), std::move(on_event), record),
      asio::use_awaitable);
  if (!r) co_return make_error("ouverture interrompue");
  co_return std::move(*r);
}

Status ssh_write(SshSessions& sessions, const std::string& session_id, std::string data) {
  return send_to_ssh_session(sessions, session_id, SshWrite{std::move(data)});
}

Status ssh_resize(SshSessions& sessions, const std::string& session_id, std::uint32_t cols, std::uint32_t rows) {
  return send_to_ssh_session(sessions, session_id, SshResize{cols, rows});
}

void ssh_close(SshSessions& sessions, const std::string& session_id) {
  (void)send_to_ssh_session(sessions, session_id, SshClose{});
}

}  // namespace hz
