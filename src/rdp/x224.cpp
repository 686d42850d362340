/*
 * Decodes the first TPKT of the buffer and answers incomplete while bytes are missing, so the same
 * buffer can be parsed again once it has grown.
 */
#include "rdp/x224.hpp"

namespace hz {

X224Confirm parse_x224_confirm(std::span<const std::uint8_t> b) {
  X224Confirm c;
  if (b.size() < 4) return c;
  const std::size_t tpkt = std::size_t(b[2]) << 8 | b[3];
  if (b[0] != 3 || tpkt < 11) {
    c.state = X224Confirm::State::malformed;
    return c;
  }
  if (b.size() < tpkt) return c;
  c.length = tpkt;
  const std::size_t li = b[4];
  // li leaves out its own byte and the 4-byte TPKT header, so the X.224 part ends at li + 5: li 14
  // ends at 19, exactly the 11 + 8 bytes that negotiation data needs.
  if ((b[5] & 0xF0) != 0xD0 || li + 5 > tpkt || li < 6) {
    c.state = X224Confirm::State::malformed;
    return c;
  }
  c.state = X224Confirm::State::confirm;
  // TYPE_RDP_NEG_RSP (2) or TYPE_RDP_NEG_FAILURE (3), 8 bytes after the 7-byte fixed part.
  if (li >= 14 && tpkt >= 19) {
    const std::uint8_t* n = b.data() + 11;
    const std::uint16_t len = static_cast<std::uint16_t>(n[2] | n[3] << 8);
    const std::uint32_t v = n[4] | n[5] << 8 | n[6] << 16 | std::uint32_t(n[7]) << 24;
    if (len == 8 && n[0] == 2) {
      c.kind = X224Confirm::Kind::selected;
      c.value = v;
    } else if (len == 8 && n[0] == 3) {
      c.kind = X224Confirm::Kind::failure;
      c.value = v;
    } else {
      c.state = X224Confirm::State::malformed;
    }
  }
  return c;
}

}  // namespace hz
