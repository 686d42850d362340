#pragma once
// Reaching a host: names through the NameResolver (common/name_resolver.hpp), then TCP to the
// addresses found, all within one deadline. Used by SSH, the reachability probe and RDP alike.
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include <asio.hpp>

#include "common/name_resolver.hpp"

namespace hz {

struct TcpConnectOutcome {
  std::optional<asio::ip::tcp::socket> socket;
  std::error_code error;  // of the last address tried
  bool timed_out = false;  // the one deadline of the step passed
};
// Tries the addresses in order, one at a time, within one deadline for all of them.
asio::awaitable<TcpConnectOutcome> tcp_connect_with_timeout(std::vector<asio::ip::tcp::endpoint> addresses,
                                                            std::chrono::steady_clock::duration limit);

}  // namespace hz
