// Fuzz target for the RDP input reader and the server's X.224 confirm reader. Any JSON the reader
// accepts as an event is written back and reads as the same event; a confirm that reads whole
// lies inside the bytes, and the same negotiation answer written again reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rdp/rdp_input.hpp"
#include "rdp/x224.hpp"

namespace {

using Json = nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

// Encodes one code point as one to four bytes, six payload bits in each continuation byte. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, that is E2 82 AC.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The inverse of the event reader: the member names and types here must stay those the reader
// accepts, or the round trip aborts on good input.
Json write(const hz::RdpInputEvent& e) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, hz::RdpMouseMove>) return {{"type", "mouseMove"}, {"x", v.x}, {"y", v.y}};
        if constexpr (std::is_same_v<T, hz::RdpMouseButton>)
          return {{"type", "mouseButton"}, {"button", v.button}, {"pressed", v.pressed}};
        if constexpr (std::is_same_v<T, hz::RdpWheel>) {
          Json j{{"type", "wheel"}, {"deltaY", v.delta_y}, {"x", v.x}, {"y", v.y}};
          // Written only when set, so that an absent deltaX stays absent after the round trip
          // instead of turning into a zero.
          if (v.delta_x) j["deltaX"] = *v.delta_x;
          return j;
        }
        if constexpr (std::is_same_v<T, hz::RdpKey>)
          return {{"type", "key"}, {"scancode", v.scancode}, {"extended", v.extended}, {"pressed", v.pressed}};
        if constexpr (std::is_same_v<T, hz::RdpUnicode>) return {{"type", "unicode"}, {"char", utf8(v.ch)}, {"pressed", v.pressed}};
      },
      e);
}

// Events are compared through their JSON, so a field that write leaves out is not compared.
bool same(const hz::RdpInputEvent& a, const hz::RdpInputEvent& b) { return write(a) == write(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto c = hz::parse_x224_confirm(bytes);
  if (c.state == hz::X224Confirm::State::confirm) {
    // 11 bytes is the shortest confirm: 4 of TPKT header and 7 of X.224 header, with no
    // negotiation answer.
    check(c.length >= 11 && c.length <= size);
    if (c.kind != hz::X224Confirm::Kind::none) {
      const std::uint32_t v = c.value;
      const std::uint8_t type = c.kind == hz::X224Confirm::Kind::selected ? 2 : 3;
      // A minimal confirm of 19 bytes: the TPKT header (4) carries that total, the X.224 length
      // byte 14 counts what follows it, and the negotiation block (8) ends with the value in
      // little-endian order. A value of 5 is written 05 00 00 00.
      const std::vector<std::uint8_t> again = {3, 0, 0, 19, 14, 0xD0, 0, 0, 0, 0, 0, type, 0, 8, 0,
                                               std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
      const auto c2 = hz::parse_x224_confirm(again);
      check(c2.state == c.state && c2.kind == c.kind && c2.value == c.value);
    }
  }

  // The same input also serves as JSON text; most random bytes stop here as discarded.
  const Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) return 0;
  if (auto e = hz::read_rdp_input_event(doc)) {
    auto back = hz::read_rdp_input_event(write(*e));
    check(back.ok() && same(*back, *e));
  }
  if (auto list = hz::read_rdp_input_events(doc)) {
    check(doc.is_array() && list->size() == doc.size());
    // Reading a list must equal reading its elements one by one, in order: an element refused
    // alone must have refused the whole list.
    for (std::size_t i = 0; i < list->size(); ++i) check(same((*list)[i], hz::read_rdp_input_event(doc[i]).value()));
  }
  return 0;
}
