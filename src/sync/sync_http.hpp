#pragma once
// The HTTP layer of synchronisation: one libcurl easy handle per request, run on the blocking pool so
// no runtime thread waits on the network. Only http and https are spoken and redirects are not followed.
#include <chrono>
#include <functional>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;
  std::optional<SecretString> bearer;     // Authorization: Bearer <token>
  std::optional<SecretString> json_body;  // sent with Content-Type: application/json (login: a password)
  std::optional<std::string> json_data;   // the same for a body that holds no secret (a sealed vault file)
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

enum class HttpFailureKind { timeout, connect, other };
struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string detail;  // libcurl's own message, for logs and tests only
};

// Test-only: trust this CA bundle instead of the system store and ignore proxies of the
// environment. Certificate verification itself stays on.
struct SyncHttpTestHooks {
  std::string ca_file;
  bool ignore_env_proxy = true;
};
void set_sync_http_test_hooks(std::optional<SyncHttpTestHooks> hooks);

class SyncHttpClient {
 public:
  explicit SyncHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}
  // The whole request (connection, sending, the complete reply) within the client's limit.
  asio::awaitable<Result<HttpResponse, HttpFailure>> send(asio::thread_pool& pool, HttpRequest request) const;

 private:
  std::chrono::milliseconds limit_;
};

inline constexpr std::chrono::milliseconds kSyncRequestLimit{12000};

// A long-lived GET whose body is handed over as it arrives. on_open gets the status once the headers
// are in (the body of a non-2xx answer is dropped); on_chunk returning false drops the connection;
// stop is polled at least every second, and while waiting for data, so a quiet stream can be ended.
struct HttpStreamHandlers {
  std::function<void(long status)> on_open;
  std::function<bool(std::string_view chunk)> on_chunk;
  std::function<bool()> stop;
};
// Blocking (run it on the pool). Only the connection is bounded; TCP keep-alive finds a half-open
// connection. Answers the status, or the failure that ended the request before or while reading.
Result<long, HttpFailure> stream_http(const HttpRequest& request, std::chrono::milliseconds connect_limit,
                                      const HttpStreamHandlers& handlers);

// The sync requests' client (12 s for the whole request); none when libcurl cannot be set up.
std::optional<SyncHttpClient> sync_http_client();

// "… (délai dépassé)", "Connexion … impossible" or the generic network text.
std::string sync_network_error_text(const HttpFailure& failure);

}  // namespace hz
