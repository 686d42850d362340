// Fuzz target for the SFTP packet codec: any bytes, read as a stream of framed packets and as one
// packet body, give packets or errors; every accepted packet survives encoding and decoding again
// unchanged, and its encoding is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sftp/sftp_packet.hpp"

namespace {

using namespace hz::sftp;

template <class P, class Decode, class Encode>
void round_trip(std::string_view body, Decode decode, Encode encode) {
  const auto first = decode(body);
  if (!first.ok()) return;
  std::string framed;
  encode(framed, *first);
  const auto frame = next_frame(framed);
  if (!frame.ok() || !*frame || (*frame)->consumed != framed.size()) std::abort();
  const auto again = decode((*frame)->body);
  if (!again.ok() || !(*again == *first)) std::abort();
  std::string twice;
  encode(twice, *again);
  if (twice != framed) std::abort();
}

void one_body(std::string_view body) {
  round_trip<Reply>(body, [](std::string_view b) { return decode_reply(b); },
                    [](std::string& out, const Reply& r) { encode_reply(out, r); });
  round_trip<Request>(body, [](std::string_view b) { return decode_request(b); },
                      [](std::string& out, const Request& r) { encode_request(out, r); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  one_body(bytes);
  std::string_view stream = bytes;
  for (;;) {
    const auto frame = next_frame(stream);
    if (!frame.ok() || !*frame) break;
    if ((*frame)->consumed > stream.size() || (*frame)->body.size() + 4 != (*frame)->consumed) std::abort();
    one_body((*frame)->body);
    stream.remove_prefix((*frame)->consumed);
  }
  return 0;
}
