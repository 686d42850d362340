/*
 * Runs a small HTTP server on loopback and, on top of it, a versioned vault store with logins and
 * an event stream. One thread accepts connections and starts a worker for each; the worker reads a
 * single request, logs it, applies the first matching rule, and otherwise asks the handler.
 * SyncTestServer supplies that handler, which returns either a finished response or a function
 * that keeps writing to the connection. Each class guards its shared data with its own m_, which
 * is not recursive, so locks are released before calling anything that takes the same one.
 */
#include "sync_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace hz::test {

namespace {

// Checked before each read, so a head can pass this limit by up to one 16 KiB chunk before the
// request is dropped.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = std::size_t(300) << 20;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  // Ends only the TLS session. The descriptor belongs to serve(), which closes it after this
  // object is gone, so SSL_shutdown still has an open socket to write to.
  ~Conn() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }
  // End of stream and errors both come back as -1; callers only need to know that no more bytes
  // will arrive. The size is capped at 1 << 30 because SSL_read takes an int.
  long read_some(char* buf, std::size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      return r > 0 ? r : -1;
    }
    ssize_t r = ::recv(fd, buf, n, 0);
    return r > 0 ? static_cast<long>(r) : -1;
  }
  // Loops because a send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
  // plain connection into a false result, where SIGPIPE would end the whole test program.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long w;
      if (ssl) {
        int r = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        w = r > 0 ? r : -1;
      } else {
        ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        w = r > 0 ? static_cast<long>(r) : -1;
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  // True once the peer closed (or sent something we do not expect).
  bool peer_gone(int wait_ms) {
    // Silence for wait_ms counts as still connected, so the waiting loops in serve() use this call
    // as their sleep too. MSG_PEEK leaves any waiting byte in the queue, and an orderly close
    // shows up as a recv of 0.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }
};

// Gives none when the peer leaves early, the request line lacks its two spaces, or a size limit is
// passed; serve() then closes without logging or answering. Bytes read past the blank line already
// belong to the body.
std::optional<HttpTestRequest> read_request(Conn& c) {
  std::string buf;
  std::size_t head_end;
  char chunk[16384];
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHeadBytes) return std::nullopt;
    long n = c.read_some(chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  HttpTestRequest req;
  std::string head = buf.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  req.method = line.substr(0, sp1);
  req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Rules, routes and count() compare the bare path, so "/a?x=1" has to become path "/a" and query
  // "x=1" here.
  if (auto q = req.path.find('?'); q != std::string::npos) {
    req.query = req.path.substr(q + 1);
    req.path.resize(q);
  }
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    auto colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      // Lower-case names let lookups ignore the sender's spelling. When a header is repeated, the
      // last value wins.
      req.headers[lower(h.substr(0, colon))] = v;
    }
    pos = e + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoull(it->second);
  if (length > kMaxBodyBytes) return std::nullopt;
  // The last head read may already have brought part of the body, so reading goes on only for what
  // is missing. Without a Content-Length the length stays 0 and the final resize drops any
  // surplus.
  req.body = buf.substr(head_end + 4);
  while (req.body.size() < length) {
    long n = c.read_some(chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    req.body.append(chunk, static_cast<std::size_t>(n));
  }
  req.body.resize(length);
  return req;
}

// Without a length the header is left out. Connection: close matches serve(), which handles one
// request per connection.
std::string head_of(int status, const std::string& content_type, std::optional<std::size_t> length,
                    const std::vector<std::string>& headers = {}) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!content_type.empty()) h += "Content-Type: " + content_type + "\r\n";
  for (const auto& line : headers) h += line + "\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

}  // namespace

std::string HttpTestRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// The order matters: the CA comes first, then the leaf's key and request, then the signature that
// needs both. The address goes into subjectAltName because that is where TLS clients look for an
// IP address. The first failing command ends the work with none.
std::optional<TlsFiles> make_test_certificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  std::ofstream(dir / "leaf.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::string q = " >/dev/null 2>&1";
  const std::string cmds[] = {
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=hz-test-ca -keyout '" +
          d + "/ca.key' -out '" + d + "/ca.pem'" + q,
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout '" + d +
          "/leaf.key' -out '" + d + "/leaf.csr'" + q,
      "openssl x509 -req -in '" + d + "/leaf.csr' -CA '" + d + "/ca.pem' -CAkey '" + d + "/ca.key' -CAcreateserial -days 2 -extfile '" +
          d + "/leaf.ext' -out '" + d + "/leaf.pem'" + q,
  };
  for (const auto& c : cmds)
    if (std::system(c.c_str()) != 0) return std::nullopt;
  return TlsFiles{d + "/ca.pem", d + "/leaf.pem", d + "/leaf.key"};
}

// If the certificate or key cannot be loaded, no port is opened: running() stays false and port()
// stays 0, which is how a caller notices the failure.
HttpTestServer::HttpTestServer(Handler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      return;
    }
    // The deleter carries the real type, so the header can hold the context as void without
    // including OpenSSL.
    tls_ctx_ = std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
    tls_ = true;
  }
  listen_on(0);
}

bool HttpTestServer::listen_on(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The connections of an earlier run on this port may still be in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 || ::pipe(wake_) != 0) {
    ::close(fd);
    return false;
  }
  // Port 0 lets the kernel choose a free port, so the real number has to be read back. port_ and
  // listen_fd_ are set before the thread starts, since accept_loop() polls listen_fd_ at once.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// Works only after stop() on a server that once had a port. stopping_ must be cleared before
// listen_on(), or the new accept loop could see it and return; it is set again when listening
// fails.
bool HttpTestServer::restart() {
  if (!stopping_ || port_ == 0) return false;
  stopping_ = false;
  if (listen_on(port_)) return true;
  stopping_ = true;
  return false;
}

HttpTestServer::~HttpTestServer() { stop(); }

std::string HttpTestServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::add_rule(ServerRule rule) {
  std::lock_guard lk(m_);
  rules_.push_back(std::move(rule));
}

void HttpTestServer::clear_rules() {
  std::lock_guard lk(m_);
  rules_.clear();
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard lk(m_);
  return log_;
}

std::size_t HttpTestServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lk(m_);
  // An empty method counts every method, but the path must match exactly, without its query.
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const HttpTestRequest& r) {
    return (method.empty() || r.method == method) && r.path == path;
  }));
}

void HttpTestServer::stop() {
  // A second call does nothing, which matters because the destructor calls stop() again after an
  // explicit one.
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  // Once the acceptor has ended, no new descriptor or worker can appear, so the shutdown below
  // reaches every open connection and wakes workers blocked in a read or write.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lk(m_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // The threads are moved out before joining because each worker takes m_ to remove its
  // descriptor; joining with the lock held would deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(m_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int& f : wake_)
    if (f >= 0) ::close(std::exchange(f, -1));
  listen_fd_ = -1;
}

void HttpTestServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // The pipe byte from stop() ends the endless poll even when no client ever connects.
    if (p[1].revents || stopping_) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Registration and thread start share one lock, so the descriptor is in open_fds_ before its
    // worker can try to erase it.
    std::lock_guard lk(m_);
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  {
    Conn c;
    c.fd = fd;
    bool ok = true;
    if (tls_) {
      c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_.get()));
      ok = c.ssl && SSL_set_fd(c.ssl, fd) == 1 && SSL_accept(c.ssl) == 1;
      // A failed handshake is freed here and the pointer cleared, so Conn's destructor does not
      // attempt SSL_shutdown on it.
      if (!ok && c.ssl) {
        SSL_free(c.ssl);
        c.ssl = nullptr;
      }
    }
    auto req = ok ? read_request(c) : std::nullopt;
    if (req) {
      std::optional<ServerRule> rule;
      {
        std::lock_guard lk(m_);
        // Logged before any delay, stall or answer, so a test can see a request that is still
        // waiting for its reply.
        log_.push_back(*req);
        for (auto& r : rules_) {
          // The first live match wins. With times = 2 the count goes 2, 1, 0, and the third
          // request falls through to a later rule or the handler; -1 is never decremented. The
          // rule is copied so that waiting happens without the lock.
          if ((r.method.empty() || r.method == req->method) && r.path == req->path && r.times != 0) {
            if (r.times > 0) --r.times;
            rule = r;
            break;
          }
        }
      }
      if (rule && rule->delay.count() > 0) {
        auto end = std::chrono::steady_clock::now() + rule->delay;
        while (!stopping_ && std::chrono::steady_clock::now() < end && !c.peer_gone(20)) {
        }
      }
      if (rule && rule->stall) {
        while (!stopping_ && !c.peer_gone(50)) {
        }
      } else if (!stopping_) {
        Handled h;
        // A forced answer skips the handler, so a PUT refused this way leaves the stored copy
        // untouched. A rule with only a delay still reaches the handler.
        if (rule && rule->answer) h.response = rule->answer;
        else h = handler_(*req);
        if (h.stream) {
          h.stream([&c](std::string_view bytes) { return c.write_all(bytes); });
        } else if (h.response) {
          const auto& r = *h.response;
          if (rule && rule->close_mid_body) {
            // The head announces the full size while the body stops early: for 11 bytes it
            // promises 11 and sends 5.
            c.write_all(head_of(r.status, r.content_type, r.body.size(), r.headers) + r.body.substr(0, r.body.size() / 2));
          } else {
            c.write_all(head_of(r.status, r.body.empty() ? std::string() : r.content_type, r.body.size(), r.headers) +
                        r.body);
          }
        }
      }
    }
  }
  {
    // Forgotten before it is closed: the kernel may reuse the number at once, and stop() must not
    // shut down an unrelated descriptor.
    std::lock_guard lk(m_);
    open_fds_.erase(fd);
  }
  ::close(fd);
}

SyncTestServer::SyncTestServer(std::optional<TlsFiles> tls)
    : http_(std::make_unique<HttpTestServer>([this](const HttpTestRequest& r) { return handle(r); }, std::move(tls))) {}

// Workers may still be inside handle() or a stream using this object's members, so they are joined
// here before those members are destroyed.
SyncTestServer::~SyncTestServer() {
  {
    std::lock_guard lk(m_);
    cv_.notify_all();
  }
  http_->stop();
}

void SyncTestServer::add_account(const std::string& user, const std::string& password) {
  std::lock_guard lk(m_);
  passwords_[user] = password;
}

// Later requests with these tokens get 401 until a new login. Event streams already open go on,
// because the token is checked only when a request arrives.
void SyncTestServer::revoke_tokens(const std::string& user) {
  std::lock_guard lk(m_);
  std::erase_if(tokens_, [&](const auto& kv) { return kv.second == user; });
}

std::optional<StoredCopy> SyncTestServer::stored(const std::string& user) const {
  std::lock_guard lk(m_);
  auto it = copies_.find(user);
  if (it == copies_.end()) return std::nullopt;
  return it->second;
}

void SyncTestServer::set_stored(const std::string& user, std::string data, std::uint64_t version) {
  {
    std::lock_guard lk(m_);
    copies_[user] = StoredCopy{std::move(data), version};
  }
  // Called after the lock is released, since notify() takes m_ itself.
  notify(user, version);
}

void SyncTestServer::set_extension(std::string prefix, Extension handler) {
  std::lock_guard lk(m_);
  extension_prefix_ = std::move(prefix);
  extension_ = std::move(handler);
}

std::size_t SyncTestServer::open_streams(const std::string& user) const {
  std::lock_guard lk(m_);
  auto it = streams_.find(user);
  return it == streams_.end() ? 0 : it->second;
}

void SyncTestServer::notify(const std::string& user, std::uint64_t version) {
  std::lock_guard lk(m_);
  events_[user].push_back(version);
  cv_.notify_all();
}

std::optional<std::string> SyncTestServer::user_of(const HttpTestRequest& req) {
  const std::string auth = req.header("authorization");
  // The prefix is seven characters long, hence substr(7) below.
  if (auth.rfind("Bearer ", 0) != 0) return std::nullopt;
  std::lock_guard lk(m_);
  auto it = tokens_.find(auth.substr(7));
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

HttpTestServer::Handled SyncTestServer::handle(const HttpTestRequest& req) {
  using nlohmann::json;
  auto answer = [](int status, json body) {
    return HttpTestServer::Handled{HttpTestResponse{status, body.is_null() ? std::string() : body.dump()}, {}};
  };
  if (req.path == "/health" && req.method == "GET") return answer(200, json{{"status", "ok"}});
  if (req.path == "/auth/login" && req.method == "POST") {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends in the 400 below.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("username") || !body.contains("password") || !body["username"].is_string() ||
        !body["password"].is_string())
      return answer(400, json{{"error", "bad request"}});
    std::lock_guard lk(m_);
    auto it = passwords_.find(body["username"].get<std::string>());
    if (it == passwords_.end() || it->second != body["password"].get<std::string>())
      return answer(401, json{{"error", "invalid credentials"}});
    // Each login adds a token and earlier ones stay valid. The lifetime sent back is only
    // announced: a token works until revoke_tokens().
    std::string token = "tok-" + std::to_string(++token_counter_) + "-" + std::to_string(port());
    tokens_[token] = it->first;
    return answer(200, json{{"token", token}, {"expiresIn", 3600}});
  }
  Extension extension;
  {
    std::lock_guard lk(m_);
    if (extension_ && req.path.rfind(extension_prefix_, 0) == 0) extension = extension_;
  }
  // Runs on a copy and outside the lock, because user_of() takes m_. Coming after the login route
  // but before the vault routes, an extension can take over the latter but not the former.
  if (extension) return extension(req, user_of(req));
  if (req.path == "/api/v1/vault" || req.path == "/api/v1/vault/events") {
    auto user = user_of(req);
    if (!user) return answer(401, json{{"error", "unauthorized"}});
    if (req.path == "/api/v1/vault/events" && req.method == "GET") {
      HttpTestServer::Handled h;
      // The user is captured by value because serve() runs this after handle() has returned.
      h.stream = [this, u = *user](const HttpTestServer::Writer& write) {
        std::size_t seen;
        {
          std::lock_guard lk(m_);
          // Only versions added from now on are sent: with two events recorded, seen is 2 and the
          // next one is the first delivered. Counting the stream under the same lock means that
          // once open_streams() shows it, no later event is missed.
          seen = events_[u].size();
          ++streams_[u];
        }
        bool alive = write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n");
        while (alive && !http_->stopping()) {
          std::vector<std::uint64_t> fresh;
          {
            std::unique_lock lk(m_);
            // The 100 ms limit lets the loop notice a stopping server and send a keep-alive, whose
            // failed write reveals that the client has left.
            cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return events_[u].size() > seen; });
            auto& list = events_[u];
            fresh.assign(list.begin() + static_cast<std::ptrdiff_t>(seen), list.end());
            seen = list.size();
          }
          for (auto v : fresh) alive = alive && write("data: " + std::to_string(v) + "\n\n");
          if (fresh.empty()) alive = write(": keep-alive\n\n");
        }
        std::lock_guard lk(m_);
        --streams_[u];
      };
      return h;
    }
    if (req.method == "GET") {
      std::lock_guard lk(m_);
      auto it = copies_.find(*user);
      if (it == copies_.end()) return answer(404, json{{"error", "no vault"}});
      return answer(200, json{{"data", it->second.data}, {"version", it->second.version}, {"updatedAt", "now"}});
    }
    if (req.method == "PUT") {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("baseVersion") || !body["baseVersion"].is_number_unsigned() ||
          !body.contains("data") || !body["data"].is_string())
        return answer(400, json{{"error", "bad request"}});
      std::uint64_t next;
      {
        std::lock_guard lk(m_);
        auto& copy = copies_[*user];
        // A new user's copy starts at version 0, so a first upload based on 0 is stored as version
        // 1, and another still based on 0 gets 409 with version 1. Comparing and storing under one
        // lock keeps two uploads from both succeeding on the same base.
        if (body["baseVersion"].get<std::uint64_t>() != copy.version) return answer(409, json{{"version", copy.version}});
        copy.data = body["data"].get<std::string>();
        next = ++copy.version;
      }
      notify(*user, next);
      return answer(200, json{{"version", next}});
    }
  }
  return answer(404, json{{"error", "not found"}});
}

}  // namespace hz::test
