#pragma once
// The one way to the agent server: "{sync base}/api/v1/ombix{path}", with the sync settings of the
// open vault and the token of the sync login. Nothing is sent unless sync is on with an address.
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "sync/sync_context.hpp"

namespace hz {

inline constexpr const char* kOmbixNeedsSyncText = "Activez la synchronisation : Ombix passe par votre serveur Halvex.";

// One request, at most two attempts: a 401 on the first drops the cached token and logs in again.
// Answers the 2xx reply's JSON (null when empty or not JSON) or the French text of the failure.
// Methods: GET, POST, PUT or DELETE; the path (starting with "/") is appended as it is.
asio::awaitable<Result<Json>> ombix_call(SyncApp app, std::string method, std::string path,
                                         std::optional<Json> body = std::nullopt);

// The text of a non-2xx reply: its "error" string when it has one, else "Ombix : HTTP {status}".
std::string ombix_reply_error_text(long status, const Json& reply);

}  // namespace hz
