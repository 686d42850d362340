#pragma once
// The export run in its order: status check, tag, host look-ups, then one address at a time. It reaches
// NetBox and the resolver only through the two functions it is given, so the transport plugs in here;
// the run holds no lock and writes nothing but through `request`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "netbox/netbox_client.hpp"
#include "netbox/netbox_export.hpp"

namespace hz {

struct NetboxCall {
  std::string method;  // "GET", "POST" or "PATCH"
  std::string path;    // appended to the client's api base
  NetboxQuery query;
  std::optional<nlohmann::json> body;
};
// One request: the reply's JSON or its French message (netbox_reply_value, netbox_transport_message).
using NetboxRequest = std::function<asio::awaitable<Result<nlohmann::json>>(NetboxCall)>;
// One name look-up, bounded by the caller (5 s), as netbox_dns_outcome reads it.
using NetboxResolve = std::function<asio::awaitable<DnsOutcome>(std::string name)>;

inline constexpr int netbox_lookup_timeout_seconds = 5;

// A list read: the "results" of a GET's reply.
asio::awaitable<Result<std::vector<nlohmann::json>>> netbox_list(const NetboxRequest& request, std::string path,
                                                                 NetboxQuery query);

// The settings check: the status, then one IP address read (a token without IPAM read fails here);
// the answer is the NetBox version, or "version inconnue".
asio::awaitable<Result<std::string>> netbox_check(const NetboxRequest& request);

asio::awaitable<Result<NetboxSyncReport>> netbox_sync_run(const NetboxClient& client, const NetboxRequest& request,
                                                          const NetboxResolve& resolve, std::string tag,
                                                          std::vector<Connection> selected, bool apply);

}  // namespace hz
