#pragma once
// The export's ways out: NetBox requests on the program's HTTP client (15 s each, JSON asked for, the
// certificate check off only when the user ticked it for NetBox; every outcome the reply's JSON or one
// message) and host look-ups on the shared resolver (5 s each).
#include <chrono>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/http_client.hpp"
#include "common/name_resolver.hpp"
#include "common/result.hpp"
#include "netbox/netbox_client.hpp"
#include "netbox/netbox_run.hpp"

namespace hz {

// The HTTP request of one call: the client's address, authorisation and certificate choice.
HttpRequest netbox_http_request(const NetboxClient& client, const NetboxCall& call);

inline constexpr std::chrono::milliseconds kNetboxRequestLimit{netbox_timeout_seconds * 1000};

// The whole request within limit (the client's 15 s; tests pass less); the client outlives the call.
asio::awaitable<Result<nlohmann::json>> netbox_request(asio::thread_pool& pool, const NetboxClient& client,
                                                       NetboxCall call,
                                                       std::chrono::milliseconds limit = kNetboxRequestLimit);

// netbox_request bound to a client, as the export run and the settings check take it.
NetboxRequest netbox_requester(asio::thread_pool& pool, NetboxClient client,
                               std::chrono::milliseconds limit = kNetboxRequestLimit);

// One look-up of a normalised name (port 0) within limit (5 s; tests pass less), as netbox_dns_outcome
// reads it; the run caches outcomes.
NetboxResolve netbox_resolver(NameResolver& resolver,
                              std::chrono::milliseconds limit = std::chrono::seconds(netbox_lookup_timeout_seconds));

}  // namespace hz
