/*
 * Turns front-end events into fast-path events by visiting each with one Translator, which holds
 * references to the session's state and to the output list. Moves, buttons, keys and characters
 * are compared with that state first, so an event that changes nothing usually sends nothing.
 * Order matters, because each event is judged against the state left by those before it. The
 * resize helpers at the end touch no state.
 */
#include "rdp/rdp_input_state.hpp"

#include <algorithm>

namespace hz {

namespace {

using Kind = FastPathInput::Kind;

struct Translator {
  RdpInputState& s;
  std::vector<FastPathInput>& out;

  void mouse(std::uint16_t flags) { out.push_back({Kind::mouse, flags, s.x, s.y, 0}); }
  void extended(std::uint16_t flags) { out.push_back({Kind::extended_mouse, flags, s.x, s.y, 0}); }

  void move(std::uint16_t x, std::uint16_t y) {
    // A repeated position is dropped; as the state starts at 0, 0, a first move to that point
    // sends nothing either.
    if (x == s.x && y == s.y) return;
    s.x = x;
    s.y = y;
    mouse(0x0800);
  }
  void button(std::uint8_t b, bool pressed) {
    static constexpr std::uint16_t kDown[] = {0x9000, 0xC000, 0xA000, 0x8001, 0x8002};
    static constexpr std::uint16_t kUp[] = {0x1000, 0x4000, 0x2000, 0x0001, 0x0002};
    // The set decides: pressing a held button or releasing one that is not held sends nothing. The
    // tables have five entries, so b must be at most 4, which the caller checks.
    if (pressed ? !s.buttons.insert(b).second : s.buttons.erase(b) == 0) return;
    const std::uint16_t flags = pressed ? kDown[b] : kUp[b];
    if (b >= 3) extended(flags);
    else mouse(flags);
  }
  void key(std::uint8_t code, bool ext, bool pressed) {
    const std::uint16_t id = code | (ext ? 0x100 : 0);
    const std::uint16_t ext_flag = ext ? 0x02 : 0;
    if (pressed) {
      // A press of a held key first sends its release, so a second press of scan code 0x1E gives
      // flags 0x01, then 0.
      if (!s.keys.insert(id).second) out.push_back({Kind::keyboard, static_cast<std::uint16_t>(0x01 | ext_flag), 0, 0, code});
      out.push_back({Kind::keyboard, ext_flag, 0, 0, code});
    } else if (s.keys.erase(id)) {
      out.push_back({Kind::keyboard, static_cast<std::uint16_t>(0x01 | ext_flag), 0, 0, code});
    }
  }
  void units(char32_t ch, std::uint16_t flags) {
    if (ch > 0xFFFF) {
      // Above 0xFFFF a character takes two UTF-16 units: U+1F600 leaves v = 0xF600, giving 0xD83D
      // and then 0xDE00.
      const char32_t v = ch - 0x10000;
      out.push_back({Kind::unicode, flags, 0, 0, static_cast<std::uint16_t>(0xD800 + (v >> 10))});
      out.push_back({Kind::unicode, flags, 0, 0, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF))});
    } else {
      out.push_back({Kind::unicode, flags, 0, 0, static_cast<std::uint16_t>(ch)});
    }
  }
  void unicode(char32_t ch, bool pressed) {
    if (pressed) {
      if (!s.chars.insert(ch).second) units(ch, 0x01);
      units(ch, 0);
    } else if (s.chars.erase(ch)) {
      units(ch, 0x01);
    }
  }

  void operator()(const RdpMouseMove& e) { move(e.x, e.y); }
  void operator()(const RdpMouseButton& e) {
    if (e.button <= 4) button(e.button, e.pressed);
  }
  void operator()(const RdpWheel& e) {
    // The move goes first, so that the rotation carries the wheel event's own position.
    move(e.x, e.y);
    if (e.delta_x && *e.delta_x != 0) mouse(wheel_pointer_flags(true, *e.delta_x));
    if (e.delta_y != 0) mouse(wheel_pointer_flags(false, e.delta_y));
  }
  void operator()(const RdpKey& e) { key(static_cast<std::uint8_t>(e.scancode & 0xFF), e.extended, e.pressed); }
  void operator()(const RdpUnicode& e) { unicode(e.ch, e.pressed); }
};

}  // namespace

std::vector<FastPathInput> translate_rdp_input(RdpInputState& state, std::span<const RdpInputEvent> events) {
  std::vector<FastPathInput> out;
  Translator t{state, out};
  for (const auto& e : events) std::visit(t, e);
  return out;
}

std::optional<std::uint32_t> rdp_resize_scale(std::optional<std::uint32_t> scale) {
  if (scale && *scale >= 100 && *scale <= 500) return scale;
  return std::nullopt;
}

RdpMonitorLayout rdp_monitor_layout(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> scale) {
  RdpMonitorLayout m;
  // Clearing the low bit makes 1367 into 1366; both limits are even, so clamping keeps the width
  // even.
  m.width = std::clamp<std::uint32_t>(width & ~1u, 200, 8192);
  m.height = std::clamp<std::uint32_t>(height, 200, 8192);
  // A square monitor counts as portrait, since only a greater width gives 0.
  m.orientation = m.width > m.height ? 0 : 90;
  if (scale) {
    m.desktop_scale = *scale;
    m.device_scale = 100;
  }
  return m;
}

}  // namespace hz
