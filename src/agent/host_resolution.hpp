#pragma once
// Host names to IP addresses for the agent data: a machine known by two names is recognised by its
// addresses. Every look-up of a call runs at once, each bounded by its own deadline.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/name_resolver.hpp"

namespace hz {

class Runtime;

inline constexpr std::size_t kResolveHostsMax = 500;
inline constexpr std::chrono::seconds kResolveHostLimit{3};

// Trimmed, every trailing "." removed, lower-cased; "" when the result is not a name to look up
// (empty, longer than 253 bytes, or an IP address literal).
std::string normalize_host_name(std::string_view name);
// The normalised names kept, in byte order, without duplicates, at most the first 500.
std::vector<std::string> host_names_to_resolve(const std::vector<std::string>& names);

// One name: its addresses as text (no port, no zone), in byte order, without duplicates; empty on
// a failure, an empty answer or the end of the limit.
asio::awaitable<std::pair<std::string, std::vector<std::string>>> resolve_one_host(
    NameResolver& resolver, std::string name, std::chrono::steady_clock::duration limit = kResolveHostLimit);

// {name: [address...]} for the names kept.
asio::awaitable<nlohmann::json> resolve_hosts(Runtime& runtime, std::vector<std::string> names,
                                              std::chrono::steady_clock::duration limit = kResolveHostLimit);

}  // namespace hz
