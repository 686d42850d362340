#pragma once
// The sync server's requests on the program's HTTP client: 12 s each, and the texts of their failures.
#include <chrono>
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/http_client.hpp"
#include "common/result.hpp"

namespace hz {

// The sync tests' name for the client's test hooks.
using SyncHttpTestHooks = HttpTestHooks;
inline void set_sync_http_test_hooks(std::optional<HttpTestHooks> hooks) { set_http_test_hooks(std::move(hooks)); }

class SyncHttpClient {
 public:
  explicit SyncHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}
  // The whole request (connection, sending, the complete reply) within the client's limit.
  asio::awaitable<Result<HttpResponse, HttpFailure>> send(asio::thread_pool& pool, HttpRequest request) const {
    return http_send(pool, std::move(request), limit_);
  }

 private:
  std::chrono::milliseconds limit_;
};

inline constexpr std::chrono::milliseconds kSyncRequestLimit{12000};

// The sync requests' client (12 s for the whole request); none when libcurl cannot be set up.
std::optional<SyncHttpClient> sync_http_client();

// "… (délai dépassé)", "Connexion … impossible" or the generic network text.
std::string sync_network_error_text(const HttpFailure& failure);

}  // namespace hz
