/*
 * Reads input events from JSON into typed values and computes the flag word for a wheel turn. The
 * "type" text selects which fields are read, and each field goes through a helper that checks
 * presence, JSON type and range before converting. The first failure ends the reading and travels
 * up as an error naming the field and, for a list, the element. Keys that an event does not use
 * are ignored.
 */
#include "rdp/rdp_input.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace hz {

namespace {

using Json = nlohmann::json;

Error field_error(std::string_view field, std::string_view detail) {
  return make_error("field `" + std::string(field) + "`: " + std::string(detail));
}

// The pointer refers into `o` and lives no longer than it. A key holding JSON null gives a
// non-null pointer; only a missing key gives nullptr.
const Json* field(const Json& o, std::string_view name) {
  auto it = o.find(name);
  return it == o.end() ? nullptr : &*it;
}

// Whole JSON integers only: 12.0 and 1e1 are floats to nlohmann and refused with them.
template <class I>
Result<I> read_int(const Json& o, std::string_view name) {
  const Json* v = field(o, name);
  if (!v) return field_error(name, "missing");
  if (!v->is_number_integer()) return field_error(name, "expected an integer, got " + v->dump());
  constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<I>::min());
  constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
  // nlohmann keeps unsigned and signed integers apart, so each kind is compared in its own type. A
  // huge unsigned value is thus never read as negative. For a uint8 field 300 fails against 255
  // here, and -1 fails against 0 in the other branch.
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() > hi) return field_error(name, "out of range: " + v->dump());
  } else {
    const auto n = v->get<std::int64_t>();
    if (n < lo || (n > 0 && static_cast<std::uint64_t>(n) > hi)) return field_error(name, "out of range: " + v->dump());
  }
  return static_cast<I>(v->get<std::int64_t>());
}

Result<bool> read_flag(const Json& o, std::string_view name) {
  const Json* v = field(o, name);
  if (!v) return field_error(name, "missing");
  if (!v->is_boolean()) return field_error(name, "expected a boolean, got " + v->dump());
  return v->get<bool>();
}

Result<char32_t> read_char(const Json& o, std::string_view name) {
  const Json* v = field(o, name);
  if (!v) return field_error(name, "missing");
  if (!v->is_string()) return field_error(name, "expected a text, got " + v->dump());
  const auto& s = v->get_ref<const std::string&>();
  const std::size_t n = s.empty() ? 0 : utf8_sequence_at(s, 0);
  // The first sequence must span the whole text: "ab" fails because 1 is not 2, and a letter
  // followed by a separate combining accent fails as well.
  if (n == 0 || n != s.size()) return field_error(name, "expected exactly one character");
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1: return static_cast<char32_t>(b(0));
    // Lead-byte payload bits go above six bits from each following byte: C3 A9 gives 3 << 6 | 0x29
    // = 0xE9.
    case 2: return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
    case 3: return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
    default:
      return static_cast<char32_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                                   (b(3) & 0x3F));
  }
}

// Declares `var` in the caller's scope and returns from the calling function on error. It expands
// to several statements, so it needs a braced block, and the value is then read as *var.
#define HZ_READ(var, expr)         \
  auto var = (expr);               \
  if (!var) return var.error();

}  // namespace

Result<RdpInputEvent> read_rdp_input_event(const Json& v) {
  if (!v.is_object()) return make_error("expected an object, got " + v.dump());
  const Json* type = field(v, "type");
  if (!type) return make_error("missing field `type`");
  if (!type->is_string()) return field_error("type", "expected a text, got " + type->dump());
  const auto& t = type->get_ref<const std::string&>();
  if (t == "mouseMove") {
    HZ_READ(x, read_int<std::uint16_t>(v, "x"));
    HZ_READ(y, read_int<std::uint16_t>(v, "y"));
    return RdpInputEvent(RdpMouseMove{*x, *y});
  }
  if (t == "mouseButton") {
    HZ_READ(button, read_int<std::uint8_t>(v, "button"));
    HZ_READ(pressed, read_flag(v, "pressed"));
    return RdpInputEvent(RdpMouseButton{*button, *pressed});
  }
  if (t == "wheel") {
    std::optional<std::int16_t> dx;
    // A missing or null deltaX leaves dx empty, which stays distinct from an explicit 0. Any other
    // value must pass the same integer check as deltaY.
    if (const Json* d = field(v, "deltaX"); d && !d->is_null()) {
      HZ_READ(r, read_int<std::int16_t>(v, "deltaX"));
      dx = *r;
    }
    HZ_READ(dy, read_int<std::int16_t>(v, "deltaY"));
    HZ_READ(x, read_int<std::uint16_t>(v, "x"));
    HZ_READ(y, read_int<std::uint16_t>(v, "y"));
    return RdpInputEvent(RdpWheel{dx, *dy, *x, *y});
  }
  if (t == "key") {
    HZ_READ(scancode, read_int<std::uint16_t>(v, "scancode"));
    HZ_READ(extended, read_flag(v, "extended"));
    HZ_READ(pressed, read_flag(v, "pressed"));
    return RdpInputEvent(RdpKey{*scancode, *extended, *pressed});
  }
  if (t == "unicode") {
    HZ_READ(ch, read_char(v, "char"));
    HZ_READ(pressed, read_flag(v, "pressed"));
    return RdpInputEvent(RdpUnicode{*ch, *pressed});
  }
  return make_error("unknown variant `" + t + "`, expected one of `mouseMove`, `mouseButton`, `wheel`, `key`, `unicode`");
}

// All or nothing: one bad element rejects the whole list, and the error gives its index counted
// from 0. An empty array gives an empty list.
Result<std::vector<RdpInputEvent>> read_rdp_input_events(const Json& v) {
  if (!v.is_array()) return make_error("expected an array, got " + std::string(v.type_name()));
  std::vector<RdpInputEvent> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto e = read_rdp_input_event(v[i]);
    if (!e) return make_error("element " + std::to_string(i) + ": " + e.message());
    out.push_back(*e);
  }
  return out;
}

std::uint16_t wheel_pointer_flags(bool horizontal, std::int16_t units) {
  // The amount travels as a nine-bit two's complement number, hence the limits. Without the clamp,
  // 300 would keep only its low byte and turn into 44.
  const int held = std::clamp<int>(units, -256, 255);
  std::uint16_t flags = horizontal ? 0x0400 : 0x0200;
  flags |= static_cast<std::uint16_t>(held & 0xFF);
  // The ninth bit carries the sign. Vertically, 120 gives 0x0278, while -120 has low byte 0x88 and
  // gives 0x0388.
  if (held < 0) flags |= 0x0100;
  return flags;
}

}  // namespace hz
