#pragma once
// The server's X.224 Connection Confirm as the relay sees it pass: which security protocol the
// server selected, or the failure code of its RDP_NEG_FAILURE. Only the first TPKT is read.
#include <cstddef>
#include <cstdint>
#include <span>

namespace hz {

inline constexpr std::uint32_t kRdpProtocolRdp = 0, kRdpProtocolTls = 1, kRdpProtocolHybrid = 2;

struct X224Confirm {
  enum class State { incomplete, confirm, malformed } state = State::incomplete;
  enum class Kind { selected, failure, none } kind = Kind::none;  // none: a confirm without negotiation data
  std::uint32_t value = 0;  // selectedProtocol or failureCode
  std::size_t length = 0;   // bytes of the TPKT
};

X224Confirm parse_x224_confirm(std::span<const std::uint8_t> bytes);

}  // namespace hz
