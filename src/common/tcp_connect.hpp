#pragma once
// TCP connection with one deadline for all resolved addresses, tried in the resolver's order.
// Shared by the SSH and RDP connection paths and the reachability probe.
#include <asio.hpp>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

namespace hz {

struct TcpConnectOutcome {
  std::optional<asio::ip::tcp::socket> socket;
  std::error_code error;  // of the last address tried
  bool timed_out = false;  // the one deadline of the step passed
};

asio::awaitable<TcpConnectOutcome> tcp_connect_with_timeout(std::vector<asio::ip::tcp::endpoint> addresses,
                                                            std::chrono::steady_clock::duration limit);

}  // namespace hz
