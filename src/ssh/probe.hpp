#pragma once
// TCP reachability of the hosts of the connection list: one plain TCP connection per target,
// closed at once, at most 32 at a time, each bounded by 2.5 s once it runs.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"

namespace hz {

struct ProbeTarget {
  std::string id;
  std::string host;
  std::uint16_t port = 0;
};

inline constexpr std::size_t kProbeParallel = 32;
inline constexpr std::size_t kProbeMaxTargets = 2000;
inline constexpr std::chrono::milliseconds kProbeTimeout{2500};

// Reader of the `targets` argument; the error is the detail for the shell's argument error.
Result<std::vector<ProbeTarget>> read_probe_targets(const nlohmann::json& targets);

// One probe: trimmed host and port 0 checks, then resolution (a background look-up) and connection
// within the one deadline.
asio::awaitable<bool> probe_target(NameResolver& resolver, const ProbeTarget& target,
                                   std::chrono::steady_clock::duration limit = kProbeTimeout);

// Answers {id: reachable}; the value of a repeated id is that of the probe that finished last.
asio::awaitable<nlohmann::json> probe_hosts(Runtime& runtime, std::vector<ProbeTarget> targets);

}  // namespace hz
