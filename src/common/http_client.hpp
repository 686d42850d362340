#pragma once
// The program's HTTP client: one libcurl easy handle per request, run on the blocking pool so no
// runtime thread waits on the network. Only http and https are spoken and redirects are never
// followed; certificate checks stay on unless a request carries the user's own choice to drop them.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", "PATCH"
  std::string url;
  std::optional<SecretString> bearer;     // Authorization: Bearer <token>
  std::optional<SecretString> json_body;  // sent with Content-Type: application/json (login: a password)
  std::optional<std::string> json_data;   // the same for a body that holds no secret (a sealed vault file)
  // Set with an initialiser so that the sync requests' positional ones stay complete.
  std::optional<SecretString> authorization = std::nullopt;  // the whole value, for schemes other than Bearer
  std::vector<std::string> headers = {};                     // further "Name: value" lines, no secret in them
  bool insecure_tls = false;                  // certificate checks off: only where the user chose so
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

enum class HttpFailureKind { timeout, connect, other };
struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string detail;  // libcurl's own message, for logs and tests only
  std::string reason;  // libcurl's text of the error code, when there is one
};
// The failure with its cause: "<reason> : <detail>", or whichever of the two there is.
std::string http_failure_text(const HttpFailure& failure);

// Test-only: trust this CA bundle instead of the system store and ignore proxies of the
// environment. Certificate verification itself stays on.
struct HttpTestHooks {
  std::string ca_file;
  bool ignore_env_proxy = true;
};
void set_http_test_hooks(std::optional<HttpTestHooks> hooks);

// False when libcurl cannot be set up; every request then fails.
bool http_ready();

// Blocking (run it on the pool): the whole request (connection, sending, the complete reply) within limit.
Result<HttpResponse, HttpFailure> http_perform(const HttpRequest& request, std::chrono::milliseconds limit);
// http_perform on the blocking pool.
asio::awaitable<Result<HttpResponse, HttpFailure>> http_send(asio::thread_pool& pool, HttpRequest request,
                                                             std::chrono::milliseconds limit);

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

}  // namespace hz
