#pragma once
// The NetBox client's settings, checked once per command, and the text of each request's address.
// The HTTP transport takes a NetboxClient as built here and appends a path to `api`, never to `base`.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "vault/records.hpp"

namespace hz {

struct NetboxClient {
  std::string api;             // base + "/api"
  std::string base;            // web base, never ending in "/"; links to objects start here
  SecretString authorization;  // "Token …" or "Bearer …"
  bool insecure_tls = false;   // the user's explicit choice, for NetBox requests only
};

inline constexpr int netbox_timeout_seconds = 15;

// Validates the vault's NetBox settings; the address is checked before the token.
Result<NetboxClient> netbox_client_new(const NetboxConfig& config);

using NetboxQuery = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: space as "+", every byte but A-Z a-z 0-9 * - . _ percent-encoded.
std::string netbox_form_encode(const NetboxQuery& query);
// api + path verbatim, then "?" and the query when there is one.
std::string netbox_request_url(const NetboxClient& client, std::string_view path, const NetboxQuery& query);

}  // namespace hz
