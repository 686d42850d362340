#pragma once
// A sync server of our own for tests, HTTP/1.1 (optionally over TLS) on 127.0.0.1: accounts, revocable
// login tokens, one stored copy per account with versions (409 on a stale base), the event route,
// knobs for forced statuses, delays, stalls and cut bodies, and a log of every request.
// The agent-server and NetBox test servers reuse its connection handling (HttpTestServer).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hz::test {

struct TlsFiles {
  std::string ca_file;    // the throw-away CA the client is told to trust
  std::string cert_file;  // leaf for 127.0.0.1, signed by that CA
  std::string key_file;
};
// CA and leaf made with the openssl program into dir; none when that fails.
std::optional<TlsFiles> make_test_certificates(const std::filesystem::path& dir);

struct HttpTestRequest {
  std::string method;
  std::string path;  // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string query;  // as sent, without the "?"
  std::string header(const std::string& lower_name) const;
};

struct HttpTestResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::string> headers = {};  // further "Name: value" lines
};

// What a rule does instead of, or before, the normal answer. Rules match by method and path
// (an empty method matches any) and apply `times` times (-1: for ever).
struct ServerRule {
  std::string method;
  std::string path;
  std::optional<HttpTestResponse> answer;  // forced status and body
  std::chrono::milliseconds delay{0};      // before answering
  bool stall = false;                      // read the request, then send nothing until the peer leaves
  bool close_mid_body = false;             // announce the length, send half of the body, close
  int times = -1;
};

// The connection machinery: accepts on 127.0.0.1, reads one request per connection, hands it to the
// handler. A streaming handler keeps the connection: it gets a writer that sends raw bytes.
class HttpTestServer {
 public:
  using Writer = std::function<bool(std::string_view)>;
  struct Handled {
    std::optional<HttpTestResponse> response;
    // Set instead of response: headers already sent; called with the writer, returns when done.
    std::function<void(const Writer&)> stream;
  };
  using Handler = std::function<Handled(const HttpTestRequest&)>;

  explicit HttpTestServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;
  bool running() const { return listen_fd_ >= 0; }
  void add_rule(ServerRule rule);
  void clear_rules();
  std::vector<HttpTestRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  bool stopping() const { return stopping_; }
  // Closes the port and every open connection; the log and the rules stay.
  void stop();
  // After stop(): listens again on the same port (false when that fails).
  bool restart();

 private:
  struct Impl;
  bool listen_on(std::uint16_t port);
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::shared_ptr<void> tls_ctx_;
  bool tls_ = false;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::vector<ServerRule> rules_;
  std::vector<HttpTestRequest> log_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

struct StoredCopy {
  std::string data;  // base64 as received
  std::uint64_t version = 0;
};

class SyncTestServer {
 public:
  explicit SyncTestServer(std::optional<TlsFiles> tls = std::nullopt);
  ~SyncTestServer();

  std::string url() const { return http_->url(); }
  std::uint16_t port() const { return http_->port(); }
  HttpTestServer& http() { return *http_; }

  void add_account(const std::string& user, const std::string& password);
  void revoke_tokens(const std::string& user);
  void add_rule(ServerRule rule) { http_->add_rule(std::move(rule)); }
  std::size_t count(std::string_view method, std::string_view path) const { return http_->count(method, path); }
  std::vector<HttpTestRequest> requests() const { return http_->requests(); }
  std::optional<StoredCopy> stored(const std::string& user) const;
  void set_stored(const std::string& user, std::string data, std::uint64_t version);
  std::size_t open_streams(const std::string& user) const;
  void stop() { http_->stop(); }
  // The accounts, copies and versions are kept across a stop: the same server returns.
  bool restart() { return http_->restart(); }

  // Routes of another server behind the same login (the agent server under "/api/v1/ombix"): a path
  // starting with prefix goes to the handler with the token's user (none without a valid token).
  using Extension =
      std::function<HttpTestServer::Handled(const HttpTestRequest& req, const std::optional<std::string>& user)>;
  void set_extension(std::string prefix, Extension handler);

 private:
  HttpTestServer::Handled handle(const HttpTestRequest& req);
  std::optional<std::string> user_of(const HttpTestRequest& req);
  void notify(const std::string& user, std::uint64_t version);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::string> passwords_;
  std::map<std::string, std::string> tokens_;  // token -> user
  std::map<std::string, StoredCopy> copies_;
  std::map<std::string, std::vector<std::uint64_t>> events_;  // every version stored, per user
  std::map<std::string, std::size_t> streams_;
  std::uint64_t token_counter_ = 0;
  std::string extension_prefix_;
  Extension extension_;
  std::unique_ptr<HttpTestServer> http_;
};

}  // namespace hz::test
