/*
 * Runs SFTP requests over a libssh channel, with one driver coroutine doing the reading and
 * writing once the channel is open. A request gets an id and a slot in pending_, its bytes are
 * appended to out_, and the driver is woken. The driver writes out_, pumps the connection so that
 * on_data fills in_, and take_replies matches each decoded reply to its slot and releases the
 * waiter. These members are shared without locks, so everything must run on the connection's
 * strand. The first failure is kept in failure_, fails all waiting requests and answers later ones
 * at once.
 */
#include "sftp/sftp_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>

namespace hz {

namespace {

using asio::experimental::as_tuple;
using namespace sftp;

constexpr const char* kLost = "connexion SFTP perdue";
constexpr const char* kRefused = "le serveur a refusé le sous-système « sftp »";

// Null for a code outside the list; sftp_status_text then prints the number instead.
const char* status_label(std::uint32_t code) {
  switch (code) {
    case kOk: return "succès";
    case kEof: return "fin de fichier";
    case kNoSuchFile: return "fichier ou dossier inexistant";
    case kPermissionDenied: return "permission refusée";
    case kFailure: return "échec";
    case kBadMessage: return "message incorrect";
    case kNoConnection: return "pas de connexion";
    case kConnectionLost: return "connexion perdue";
    case kOpUnsupported: return "opération non prise en charge";
    default: return nullptr;
  }
}

// For requests whose only good answer is an OK status; a reply of another kind counts as an error
// too.
Status expect_ok(const Result<Reply>& r) {
  if (!r) return r.error();
  if (const auto* s = std::get_if<StatusReply>(&*r)) {
    if (s->code == kOk) return {};
    return make_error(sftp_status_text(*s));
  }
  return make_error("réponse SFTP inattendue");
}

// The reply as T, or the error its status or its wrong kind gives.
template <class T>
Result<T> expect(Result<Reply> r) {
  if (!r) return r.error();
  if (auto* v = std::get_if<T>(&*r)) return std::move(*v);
  if (const auto* s = std::get_if<StatusReply>(&*r)) return make_error(sftp_status_text(*s));
  return make_error("réponse SFTP inattendue");
}

// TCP keep-alive beside the SSH one, on the same rhythm (15 s, 3 probes).
void keep_socket_alive(int fd) {
  // The options are an extra: their results are ignored, and a missing descriptor just skips them.
  if (fd < 0) return;
  const int on = 1, idle = 15, interval = 15, count = 3;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

std::string sftp_status_text(const StatusReply& status) {
  const char* label = status_label(status.code);
  std::string text = label ? label : "erreur SFTP " + std::to_string(status.code);
  if (!status.message.empty()) text += " (" + status.message + ")";
  return text;
}

SftpClient::SftpClient(SshConnectionPtr conn) : executor_(conn->executor()), conn_(std::move(conn)) {}

SftpClient::~SftpClient() {
  // The channel goes first because release_channel asks conn_ whether the callbacks can still be
  // removed. After a finished drive both are already empty and this does nothing.
  release_channel();
  conn_.reset();
}

void SftpClient::release_channel() {
  // libssh keeps a freed channel until the server's close, and would still call its callbacks;
  // on a connection that lives on (another channel's), they must go first.
  if (channel_ && conn_ && conn_->connected()) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  channel_.reset();
}

asio::awaitable<Result<std::shared_ptr<SftpClient>>> SftpClient::open(SshConnectionPtr conn) {
  co_return co_await open_channel(std::move(conn), true);
}

asio::awaitable<Result<std::shared_ptr<SftpClient>>> SftpClient::open_beside(SshConnectionPtr conn) {
  co_return co_await open_channel(std::move(conn), false);
}

asio::awaitable<Result<std::shared_ptr<SftpClient>>> SftpClient::open_channel(SshConnectionPtr conn, bool owns) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<SftpClient> c(new SftpClient(std::move(conn)));
  c->owns_connection_ = owns;
  ssh_session session = c->conn_->session();
  keep_socket_alive(ssh_get_fd(session));
  c->channel_ = c->conn_->new_channel();
  if (!c->channel_) co_return make_error(std::string("Ouverture du canal impossible : ") + ssh_get_error(session));
  auto opened = co_await c->conn_->drive([&] { return ssh_channel_open_session(c->channel_.get()); });
  if (!opened) co_return make_error("Ouverture du canal impossible : " + opened.message());
  if (*opened != SSH_OK) co_return make_error(std::string("Ouverture du canal impossible : ") + ssh_get_error(session));

  // Before the subsystem starts, so that no byte goes to libssh's own buffer.
  ssh_callbacks_init(&c->callbacks_);
  // libssh holds this raw pointer and the address of callbacks_, so neither may outlive the client
  // on a live connection; release_channel sees to that.
  c->callbacks_.userdata = c.get();
  c->callbacks_.channel_data_function = &SftpClient::on_data;
  c->callbacks_.channel_close_function = &SftpClient::on_close;
  c->callbacks_.channel_eof_function = &SftpClient::on_close;
  ssh_set_channel_callbacks(c->channel_.get(), &c->callbacks_);

  const int rc = ssh_channel_request_subsystem(c->channel_.get(), "sftp");
  // The answer may come inside the sending call itself: a refusal is the handshake's failure.
  if (rc == SSH_ERROR && ssh_get_error_code(session) == SSH_REQUEST_DENIED && c->conn_->connected())
    co_return make_error(std::string("Initialisation SFTP impossible : ") + kRefused);
  if (rc == SSH_ERROR)
    co_return make_error(std::string("Sous-système SFTP indisponible : ") + ssh_get_error(session));
  // SSH_AGAIN means the answer is still outstanding; the driver repeats the call until it is
  // known. INIT is queued meanwhile without waiting for it.
  c->subsystem_pending_ = rc == SSH_AGAIN;
  c->waker_ = c->conn_->waker();
  // The driver holds its own shared pointer, so the client lives until drive returns. Dropping the
  // other pointers does not end it: that takes stop() or a failure.
  asio::co_spawn(c->executor_, drive(c), asio::detached);

  // INIT has no id; its VERSION answer is filed under 0.
  auto pending = c->enqueue(0);
  encode_request(c->out_, InitReq{});
  c->wake();
  // If the driver fails first, for instance on a refused subsystem, fail_all fills this slot and
  // the refusal is reported as the handshake's error.
  auto reply = co_await wait(*pending);
  auto version = expect<VersionReply>(std::move(reply));
  if (!version) {
    // Without this the driver would keep the client and its connection alive after open has
    // failed.
    c->stop();
    co_return make_error("Initialisation SFTP impossible : " + version.message());
  }
  if (version->version < kVersion) {
    c->stop();
    co_return make_error("Initialisation SFTP impossible : version " + std::to_string(version->version) +
                         " du protocole non prise en charge");
  }
  co_return c;
}

// Called by libssh during a pump, so it only stores the bytes; parsing waits for take_replies.
// Data from stderr is dropped, since mixing it in would break the framing.
int SftpClient::on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* user) {
  auto* c = static_cast<SftpClient*>(user);
  if (!is_stderr) c->in_.append(static_cast<const char*>(data), len);
  // Another channel's driver may be the one reading: this one must then look at its input.
  if (!c->pumping_) c->wake();
  // Tells libssh that everything was consumed, dropped stderr bytes included, so nothing stays in
  // its own buffer.
  return static_cast<int>(len);
}

// Serves both close and EOF. It only sets a flag, which the driver reads after take_replies, so
// replies that arrived before the close still reach their waiters.
void SftpClient::on_close(ssh_session, ssh_channel, void* user) { static_cast<SftpClient*>(user)->closed_by_server_ = true; }

void SftpClient::wake() {
  if (waker_) waker_();
}

// Only marks and wakes: the driver itself leaves its loop, fails the waiters and releases the
// channel, so no libssh object disappears under a running pump.
void SftpClient::stop() {
  if (stopped_) return;
  stopped_ = true;
  wake();
}

SftpPendingPtr SftpClient::enqueue(std::uint32_t id) {
  auto p = std::make_shared<SftpPending>(executor_);
  // After a failure the slot comes back filled and is not stored in pending_, as no driver would
  // complete it. Callers test p->reply and then encode nothing.
  if (failure_) {
    p->reply.emplace(make_error(*failure_));
    return p;
  }
  pending_[id] = p;
  return p;
}

SftpPendingPtr SftpClient::send(Request request) {
  // Ids wrap around; 0 stays for VERSION and an id still waiting is never reused.
  std::uint32_t id = next_id_;
  while (id == 0 || pending_.count(id)) ++id;
  // With next_id_ at 4294967295 that id is used and this wraps to 0; the next call skips 0 and
  // takes 1, or the first id after it that is not waiting.
  next_id_ = id + 1;
  // Sets the id in whichever request type is held; a type without an id field is left as it is.
  std::visit(
      [id](auto& r) {
        if constexpr (requires { r.id; }) r.id = id;
      },
      request);
  auto p = enqueue(id);
  if (p->reply) return p;
  encode_request(out_, request);
  wake();
  return p;
}

// Works like send but encodes straight from the views, without a Request holding its own copy of
// the data. The views are needed only until the call returns.
SftpPendingPtr SftpClient::send_write(std::string_view handle, std::uint64_t offset, std::string_view data) {
  std::uint32_t id = next_id_;
  while (id == 0 || pending_.count(id)) ++id;
  next_id_ = id + 1;
  auto p = enqueue(id);
  if (p->reply) return p;
  encode_write(out_, id, handle, offset, data);
  wake();
  return p;
}

// The timer never expires by itself; complete cancels it, and as_tuple turns that into a value
// instead of an exception. A slot already filled returns without suspending. The reply is moved
// out, so wait on a slot once, and keep its pointer for as long, since the driver drops its own on
// completion.
asio::awaitable<Result<Reply>> SftpClient::wait(SftpPending& pending) {
  while (!pending.reply) co_await pending.timer.async_wait(as_tuple(asio::use_awaitable));
  co_return std::move(*pending.reply);
}

asio::awaitable<Result<Reply>> SftpClient::call(Request request) {
  auto p = send(std::move(request));
  co_return co_await wait(*p);
}

void SftpClient::complete(const SftpPendingPtr& p, Result<Reply> r) {
  // The reply must be in place before the cancel, or the woken waiter would find none and sleep
  // again.
  p->reply.emplace(std::move(r));
  p->timer.cancel();
}

void SftpClient::fail_all(const std::string& text) {
  // The first cause wins: after a lost connection, the closing text that drive passes at its end
  // changes nothing.
  if (!failure_) failure_ = text;
  // The map is emptied before any slot is completed, so the loop runs over a container that
  // nothing else touches.
  auto waiting = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : waiting) complete(p, make_error(*failure_));
}

void SftpClient::flush_out() {
  while (out_at_ < out_.size() && !failure_) {
    // At most 1 MiB is offered per call, which also keeps the length within 32 bits. libssh may
    // take less, and out_at_ then marks where to go on.
    const std::size_t left = out_.size() - out_at_;
    const int n = ssh_channel_write(channel_.get(), out_.data() + out_at_,
                                    static_cast<std::uint32_t>(std::min<std::size_t>(left, 1u << 20)));
    if (n < 0) {
      fail_all(kLost + std::string(" : ") + ssh_get_error(conn_->session()));
      return;
    }
    if (n == 0) break;  // the server's window is full; its adjustment arrives as input
    out_at_ += static_cast<std::size_t>(n);
  }
  if (out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
  } else if (out_at_ > (1u << 20)) {
    // Erasing shifts the remaining bytes, so it waits until more than 1 MiB has been written
    // instead of happening after every partial write.
    out_.erase(0, out_at_);
    out_at_ = 0;
  }
}

Status SftpClient::take_replies() {
  for (;;) {
    auto frame = next_frame(std::string_view(in_).substr(in_at_));
    if (!frame) return make_error("réponse SFTP illisible : " + frame.message());
    // No complete frame yet: the partial bytes stay in in_ until a later pump completes them.
    if (!*frame) break;
    auto reply = decode_reply((*frame)->body);
    in_at_ += (*frame)->consumed;
    if (!reply) return make_error("réponse SFTP illisible : " + reply.message());
    auto it = pending_.find(reply_id(*reply));
    if (it == pending_.end()) continue;  // an answer nobody waits for (a CLOSE sent without waiting)
    // Removed from the map before completion, so the id is free again and fail_all cannot fill the
    // same slot a second time.
    auto p = std::move(it->second);
    pending_.erase(it);
    complete(p, std::move(*reply));
  }
  if (in_at_ == in_.size()) {
    in_.clear();
    in_at_ = 0;
  } else if (in_at_ > (1u << 20)) {
    in_.erase(0, in_at_);
    in_at_ = 0;
  }
  return {};
}

// Each round writes, pumps, parses, checks for an end and only then sleeps. Whatever breaks the
// loop falls through to the same clean-up.
asio::awaitable<void> SftpClient::drive(std::shared_ptr<SftpClient> self) {
  SftpClient& c = *self;
  try {
    while (!c.stopped_ && !c.failure_) {
      // Another channel's driver may have ended the connection, and libssh freed this channel with it.
      if (!c.conn_->connected()) {
        c.fail_all(kLost);
        break;
      }
      c.flush_out();
      if (c.failure_) break;
      // Data arriving during our own pump is parsed just below, so on_data needs no wake. When
      // another client's driver pumps, the flag is false and on_data wakes this one.
      c.pumping_ = true;
      c.conn_->pump([] { return true; });
      c.pumping_ = false;
      if (c.subsystem_pending_) {
        // Repeating the call is how libssh's non-blocking mode reports the answer to the request
        // already sent.
        const int rc = ssh_channel_request_subsystem(c.channel_.get(), "sftp");
        if (rc != SSH_AGAIN) c.subsystem_pending_ = false;
        if (rc == SSH_ERROR) {
          c.fail_all(c.conn_->connected() ? kRefused : kLost);
          break;
        }
      }
      // Runs before the tests for a closed channel, so answers that came together with the close
      // are delivered rather than failed.
      if (auto st = c.take_replies(); !st) {
        c.fail_all(st.message());
        break;
      }
      if (c.closed_by_server_ || ssh_channel_is_eof(c.channel_.get())) {
        c.fail_all("canal SFTP fermé par le serveur");
        break;
      }
      if (!c.conn_->connected()) {
        c.fail_all(kLost);
        break;
      }
      if (c.stopped_) break;
      // Sleeps until input arrives or wake() is called by a new request, stop() or on_data.
      auto st = co_await c.conn_->wait_io({.read = true, .wake = true});
      if (!st) {
        c.fail_all(std::string(kLost) + " : " + st.message());
        break;
      }
    }
  } catch (...) {
    // an unexpected failure ends the session like a lost connection
  }
  // Also sets failure_ after a plain stop or an exception, so later requests are answered by
  // enqueue and none waits for a driver that has gone.
  c.fail_all("session SFTP fermée");
  c.release_channel();
  // Done after release_channel, which needs conn_. A client from open_beside only drops its
  // reference, as other channels may still use the connection.
  if (c.conn_ && c.owns_connection_) c.conn_->disconnect();
  c.conn_.reset();
}

// g++ 12 destroys a class-type temporary made inside a co_await expression twice: each request
// is a named local first.
asio::awaitable<Result<std::vector<NameEntry>>> SftpClient::realpath(std::string path) {
  // The 0 is a placeholder here and in the operations below; send puts in the real id.
  Request req = PathReq{kRealpath, 0, std::move(path)};
  auto r = expect<NameReply>(co_await call(std::move(req)));
  if (!r) co_return r.error();
  co_return std::move(r->entries);
}

asio::awaitable<Result<std::vector<NameEntry>>> SftpClient::read_dir(std::string path) {
  Request open = PathReq{kOpendir, 0, std::move(path)};
  auto handle = expect<HandleReply>(co_await call(std::move(open)));
  if (!handle) co_return handle.error();
  std::vector<NameEntry> all;
  for (;;) {
    // One READDIR returns a batch, so it is repeated until the EOF status. Batches of 100, 100 and
    // 23 names followed by EOF give 223 entries.
    Request next = HandleReq{kReaddir, 0, handle->handle};
    auto r = co_await call(std::move(next));
    // No reply at all means that the client has failed, so sending a CLOSE would be pointless.
    if (!r) co_return r.error();
    if (auto* names = std::get_if<NameReply>(&*r)) {
      for (auto& e : names->entries) all.push_back(std::move(e));
      continue;
    }
    if (auto* s = std::get_if<StatusReply>(&*r); s && s->code == kEof) break;
    // The caller gets the READDIR failure; the handle is still given back, but its answer is not
    // waited for.
    close_handle_no_wait(handle->handle);
    co_return expect_ok(r).error();
  }
  // A refused CLOSE fails the whole listing, even though every entry has arrived.
  if (auto st = co_await close_handle(handle->handle); !st) co_return st.error();
  co_return all;
}

asio::awaitable<Result<Attrs>> SftpClient::stat(std::string path) {
  Request req = PathReq{kStat, 0, std::move(path)};
  auto r = expect<AttrsReply>(co_await call(std::move(req)));
  if (!r) co_return r.error();
  co_return std::move(r->attrs);
}

// Describes a link itself where stat describes its target; remove_unless_directory depends on that
// to avoid entering links.
asio::awaitable<Result<Attrs>> SftpClient::lstat(std::string path) {
  Request req = PathReq{kLstat, 0, std::move(path)};
  auto r = expect<AttrsReply>(co_await call(std::move(req)));
  if (!r) co_return r.error();
  co_return std::move(r->attrs);
}

asio::awaitable<Status> SftpClient::mkdir(std::string path) {
  Request req = MkdirReq{0, std::move(path), {}};
  co_return expect_ok(co_await call(std::move(req)));
}

asio::awaitable<Status> SftpClient::rmdir(std::string path) {
  Request req = PathReq{kRmdir, 0, std::move(path)};
  co_return expect_ok(co_await call(std::move(req)));
}

asio::awaitable<Status> SftpClient::remove(std::string path) {
  Request req = PathReq{kRemove, 0, std::move(path)};
  co_return expect_ok(co_await call(std::move(req)));
}

asio::awaitable<Status> SftpClient::rename(std::string from, std::string to) {
  Request req = RenameReq{0, std::move(from), std::move(to)};
  co_return expect_ok(co_await call(std::move(req)));
}

// The caller owns the returned handle and must give it back through close_handle or
// close_handle_no_wait.
asio::awaitable<Result<std::string>> SftpClient::open_file(std::string path, std::uint32_t pflags) {
  Request req = OpenReq{0, std::move(path), pflags, {}};
  auto r = expect<HandleReply>(co_await call(std::move(req)));
  if (!r) co_return r.error();
  co_return std::move(r->handle);
}

asio::awaitable<Status> SftpClient::close_handle(std::string handle) {
  Request req = HandleReq{kClose, 0, std::move(handle)};
  co_return expect_ok(co_await call(std::move(req)));
}

// The returned slot is dropped, but pending_ holds another reference until the answer comes, so
// the id stays taken and in_flight counts it.
void SftpClient::close_handle_no_wait(const std::string& handle) { (void)send(HandleReq{kClose, 0, handle}); }

}  // namespace hz
