#pragma once
// One keyboard or mouse event of `rdp_input`, read strictly from the front end's JSON: exact type
// names, whole integers in range, one Unicode scalar for "char". A reader failure names the field.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace hz {

struct RdpMouseMove {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
struct RdpMouseButton {
  std::uint8_t button = 0;
  bool pressed = false;
};
struct RdpWheel {
  std::optional<std::int16_t> delta_x;
  std::int16_t delta_y = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
struct RdpKey {
  std::uint16_t scancode = 0;
  bool extended = false;
  bool pressed = false;
};
struct RdpUnicode {
  char32_t ch = 0;
  bool pressed = false;
};

using RdpInputEvent = std::variant<RdpMouseMove, RdpMouseButton, RdpWheel, RdpKey, RdpUnicode>;

Result<RdpInputEvent> read_rdp_input_event(const nlohmann::json& value);
// The `events` argument: an array whose every element reads; the first bad one fails the whole list.
Result<std::vector<RdpInputEvent>> read_rdp_input_events(const nlohmann::json& value);

// Pointer flags of one fast-path wheel rotation: 0x0200 vertical or 0x0400 horizontal, the units'
// low 8 bits and 0x0100 when negative. The field holds 9 signed bits, so the units are first held
// to -256..255 (300 would otherwise wrap to 44).
std::uint16_t wheel_pointer_flags(bool horizontal, std::int16_t units);

}  // namespace hz
