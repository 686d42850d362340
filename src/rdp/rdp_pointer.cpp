/*
 * Keeps the pointer's shape, position and visibility, and blends it into outgoing pixel batches.
 * Each change passes through mark, which adds the covered area to the caller's dirty list, and
 * paint later draws over the rectangles built from such lists. area is the common base of both: it
 * clips the shape to the desktop's coordinate range and gives nothing when there is nothing to
 * draw.
 */
#include "rdp/rdp_pointer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace hz {

namespace {

// X black, . white, space transparent; the hot spot is the tip.
constexpr std::array<std::string_view, 19> kArrow = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ", "X.....X     ",
    "X......X    ", "X.......X   ", "X........X  ", "X.........X ", "X......XXXXX", "X...X..X    ", "X..XX..X    ",
    "X.X  X..X   ", "XX   X..X   ", "X     X..X  ", "      X..X  ", "       XX   ",
};

// The picture gives a 12x19 shape; the hot spot keeps its default 0, 0, which is the tip.
RdpPointerShape make_arrow() {
  RdpPointerShape s;
  s.width = static_cast<std::uint16_t>(kArrow[0].size());
  s.height = static_cast<std::uint16_t>(kArrow.size());
  s.rgba.reserve(std::size_t(s.width) * s.height * 4);
  for (auto row : kArrow)
    for (char c : row) {
      const std::uint8_t v = c == '.' ? 255 : 0;
      s.rgba.insert(s.rgba.end(), {v, v, v, static_cast<std::uint8_t>(c == ' ' ? 0 : 255)});
    }
  return s;
}

// Adding 127 rounds to the nearest value: 255 over 0 at alpha 128 gives 32767 / 255 = 128. Alpha
// 255 returns the pointer's value unchanged.
inline std::uint8_t blend(std::uint8_t over, std::uint8_t under, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

// Low byte first: 0x34, 0x12 reads as 0x1234. The caller makes sure that two bytes are there.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

const RdpPointerShape& default_rdp_pointer() {
  static const RdpPointerShape arrow = make_arrow();
  return arrow;
}

std::optional<DirtyRect> RdpPointerOverlay::area() const {
  const auto& s = shape();
  if (!visible_ || s.width == 0 || s.height == 0) return std::nullopt;
  // The shape may start left of or above the desktop: only its part inside counts.
  const int left = int(x_) - s.hot_x, top = int(y_) - s.hot_y;
  // With the pointer at x = 5 and a hot spot at 8, left is -3 and the area starts at 0, three
  // columns narrower.
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(left + s.width, 65535), y1 = std::min(top + s.height, 65535);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return DirtyRect{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x1 - x0),
                   static_cast<std::uint16_t>(y1 - y0)};
}

void RdpPointerOverlay::mark(DirtyList& dirty) const {
  // The dirty list takes the last covered pixel, not the one after it: x = 10 and width 12 end at
  // 21.
  if (auto a = area())
    add_dirty_rect(dirty, a->x, a->y, static_cast<std::uint16_t>(a->x + a->width - 1),
                   static_cast<std::uint16_t>(a->y + a->height - 1));
}

void RdpPointerOverlay::set_shape(RdpPointerShape shape, DirtyList& dirty) {
  mark(dirty);
  // Paint indexes the pixels by width and height without further checks, so a buffer of any other
  // size is dropped for the default arrow.
  if (shape.rgba.size() == std::size_t(shape.width) * shape.height * 4) own_ = std::move(shape);
  else own_.reset();
  visible_ = true;
  mark(dirty);
}

void RdpPointerOverlay::set_default(DirtyList& dirty) {
  mark(dirty);
  own_.reset();
  visible_ = true;
  mark(dirty);
}

void RdpPointerOverlay::hide(DirtyList& dirty) {
  mark(dirty);
  // No second mark is needed, as a hidden pointer covers nothing.
  visible_ = false;
}

void RdpPointerOverlay::move(std::uint16_t x, std::uint16_t y, DirtyList& dirty) {
  if (x == x_ && y == y_) return;
  // While hidden, both marks add nothing but the position is still kept for when a shape is shown
  // again.
  mark(dirty);
  x_ = x;
  y_ = y;
  mark(dirty);
}

void RdpPointerOverlay::paint(std::span<const DirtyRect> rects, std::span<std::uint8_t> batch) const {
  const auto a = area();
  if (!a) return;
  const auto& s = shape();
  const int left = int(x_) - s.hot_x, top = int(y_) - s.hot_y;
  const std::size_t count = batch.size() >= 2 ? u16_at(batch, 0) : 0;
  // The batch starts with its rectangle count; if that differs from the list given, the pixel
  // offsets would be wrong, so nothing is drawn.
  if (count != rects.size()) return;
  // Pixels follow the 2-byte count and 8 bytes for each rectangle: with two rectangles they start
  // at 18.
  std::size_t px = 2 + 8 * count;
  for (const auto& r : rects) {
    const std::size_t bytes = std::size_t(r.width) * r.height * 4;
    if (px + bytes > batch.size()) return;
    // The overlap of rectangle and pointer; when they do not meet, the end is not above the start
    // and the loops do not run.
    const int x0 = std::max<int>(r.x, a->x), x1 = std::min<int>(r.x + r.width, a->x + a->width);
    const int y0 = std::max<int>(r.y, a->y), y1 = std::min<int>(r.y + r.height, a->y + a->height);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = batch.data() + px + (std::size_t(y - r.y) * r.width) * 4;
      // Source rows count from the unclipped top, so a pointer cut off at the desktop's edge shows
      // its remaining part and is not shifted.
      const std::uint8_t* src = s.rgba.data() + (std::size_t(y - top) * s.width) * 4;
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = src + std::size_t(x - left) * 4;
        const std::uint32_t alpha = p[3];
        if (alpha == 0) continue;
        std::uint8_t* d = row + std::size_t(x - r.x) * 4;
        // Only the colours are blended; the batch's fourth byte stays as it was.
        d[0] = blend(p[0], d[0], alpha);
        d[1] = blend(p[1], d[1], alpha);
        d[2] = blend(p[2], d[2], alpha);
      }
    }
    // Advances past this rectangle's pixels even when the pointer missed it, since the next one's
    // follow directly.
    px += bytes;
  }
}

}  // namespace hz
