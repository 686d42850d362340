#pragma once
// The desktop side of the sync server: addresses, the login that caches a bearer token in SyncState,
// and the connection test of the settings dialog.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "sync/sync_context.hpp"

namespace hz {

// White space off both ends, then every trailing "/".
std::string trim_server_url(std::string_view url);
std::string vault_endpoint_url(std::string_view url);

// The cached token or a new login; none after reporting (or silently when stale or without a client).
asio::awaitable<std::optional<SecretString>> sync_login(SyncApp app, SyncConfig config, std::uint64_t generation);

// Health check then login; touches no state. Fails with the French text the settings dialog shows.
asio::awaitable<Status> sync_test(asio::thread_pool& pool, std::string url, std::string username, SecretString password);

}  // namespace hz
