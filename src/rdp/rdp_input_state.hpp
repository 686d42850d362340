#pragma once
// Front-end input turned into fast-path input events, with the pressed-state model that keeps the
// server's idea of held keys and buttons in step with ours; and the monitor layout of a resize.
// Pure: the session task sends what comes out.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "rdp/rdp_input.hpp"

namespace hz {

struct FastPathInput {
  enum class Kind : std::uint8_t { mouse, extended_mouse, keyboard, unicode };
  Kind kind = Kind::mouse;
  std::uint16_t flags = 0;  // fast-path flags: pointer flags, or 0x01 release / 0x02 extended
  std::uint16_t x = 0;      // mouse events
  std::uint16_t y = 0;
  std::uint16_t code = 0;  // scan code or UTF-16 unit
  bool operator==(const FastPathInput&) const = default;
};

struct RdpInputState {
  std::set<std::uint16_t> keys;  // scan code | 0x100 when extended
  std::set<char32_t> chars;
  std::set<std::uint8_t> buttons;  // 0 left, 1 middle, 2 right, 3 X1, 4 X2
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

// One fast-path input PDU holds 1 to 255 events; a command yielding more is dropped whole.
inline constexpr std::size_t kMaxFastPathEvents = 255;

// Applies the events to the state in order and returns the events to send.
std::vector<FastPathInput> translate_rdp_input(RdpInputState& state, std::span<const RdpInputEvent> events);

// The scale of a resize is kept only within 100..500.
std::optional<std::uint32_t> rdp_resize_scale(std::optional<std::uint32_t> scale);

struct RdpMonitorLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t orientation = 0;  // 0 landscape, 90 portrait
  std::uint32_t desktop_scale = 0;
  std::uint32_t device_scale = 0;
  bool operator==(const RdpMonitorLayout&) const = default;
};
// One primary monitor at 0, 0: even width, both sides held within 200..8192.
RdpMonitorLayout rdp_monitor_layout(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> scale);

}  // namespace hz
