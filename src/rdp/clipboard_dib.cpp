/*
 * Converts between top-first RGBA pixels and the little-endian DIB byte layout, in both directions
 * and with no shared state. Writing produces a single fixed layout; reading accepts several, so it
 * checks the header, sizes and masks before it touches a pixel, then brings rows and channels into
 * RGBA order. Both give none rather than a partial image.
 */
#include "rdp/clipboard_dib.hpp"

#include <bit>
#include <cstdlib>

namespace hz {

namespace {

// The caller must have checked that 4 bytes exist from at on. The last byte is widened first, as a
// shift by 24 could reach an int's sign bit.
std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint32_t(d[at + 3]) << 24;
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Scales a masked field to 8 bits. Five bits: 16 gives 16 * 255 / 31 = 131, and 31 gives 255. Ten
// bits: 1023 >> 2 = 255. An empty mask returns early, since countr_zero(0) is 32, a shift too far.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  if (!mask) return 0;
  const std::uint32_t value = (v & mask) >> std::countr_zero(mask);
  const int n = std::popcount(mask);
  if (n < 8) return static_cast<std::uint8_t>(value * 255 / ((1u << n) - 1));
  return static_cast<std::uint8_t>(value >> (n - 8));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> dib_from_rgba(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> pixels) {
  // The header's sides are signed 32-bit fields; this bound also keeps the product below within 64
  // bits.
  if (width < 1 || height < 1 || width >= (1u << 31) || height >= (1u << 31)) return std::nullopt;
  const std::uint64_t bytes = std::uint64_t(width) * height * 4;
  if (bytes >= (1ull << 32) || pixels.size() < bytes) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(40 + bytes);
  put32(out, 40);
  put32(out, width);
  put32(out, height);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(bytes));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  // A positive height in the header means bottom row first, so the rows are walked backwards.
  for (std::uint32_t r = height; r-- > 0;) {
    const std::uint8_t* row = pixels.data() + std::size_t(r) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      out.push_back(p[3]);
    }
  }
  return out;
}

std::optional<RgbaImage> rgba_from_dib(std::span<const std::uint8_t> d) {
  if (d.size() < 20) return std::nullopt;
  const std::uint32_t header = u32(d, 0);
  const auto width = static_cast<std::int32_t>(u32(d, 4));
  const auto height = static_cast<std::int32_t>(u32(d, 8));
  const std::uint16_t bits = static_cast<std::uint16_t>(d[14] | d[15] << 8);
  const std::uint32_t compression = u32(d, 16);
  const std::int64_t h_abs = std::llabs(static_cast<long long>(height));
  if (header < 40 || width < 1 || width > 16384 || h_abs < 1 || h_abs > 16384) return std::nullopt;
  if ((bits != 24 && bits != 32) || (compression != 0 && compression != 3)) return std::nullopt;
  std::uint32_t rm = 0x00FF0000, gm = 0x0000FF00, bm = 0x000000FF, am = 0xFF000000;
  if (compression == 0) {
    if (d.size() < 36) return std::nullopt;
  } else {
    if (d.size() < 52) return std::nullopt;
    rm = u32(d, 40);
    gm = u32(d, 44);
    bm = u32(d, 48);
    // Without an alpha mask each 32-bit pixel gets alpha 0, which the last step turns opaque.
    am = header >= 56 && d.size() >= 56 ? u32(d, 52) : 0;
  }
  // With a 40-byte header the three masks follow it (12 bytes); longer headers contain them. A
  // colour table, 4 bytes an entry, may still come before the pixels.
  std::uint64_t offset = header + (compression == 3 && header == 40 ? 12 : 0) + std::uint64_t(u32(d, 32)) * 4;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes.
  const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
  if (offset + stride * std::uint64_t(h_abs) > d.size()) return std::nullopt;
  RgbaImage img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(h_abs);
  img.pixels.resize(std::size_t(img.width) * img.height * 4);
  bool any_alpha = false;
  for (std::uint32_t r = 0; r < img.height; ++r) {
    const std::uint32_t src_row = height > 0 ? img.height - 1 - r : r;
    const std::uint8_t* row = d.data() + offset + stride * src_row;
    std::uint8_t* out = img.pixels.data() + std::size_t(r) * img.width * 4;
    for (std::uint32_t x = 0; x < img.width; ++x, out += 4) {
      if (bits == 24) {
        const std::uint8_t* p = row + std::size_t(x) * 3;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
      } else {
        const std::uint32_t v = u32(std::span<const std::uint8_t>(row, stride), std::size_t(x) * 4);
        out[0] = channel(v, rm);
        out[1] = channel(v, gm);
        out[2] = channel(v, bm);
        out[3] = channel(v, am);
        any_alpha = any_alpha || out[3] != 0;
      }
    }
  }
  // Many 32-bit sources leave the fourth byte 0. When no pixel has alpha, it is taken as unused,
  // or the image would be invisible; a single non-zero alpha keeps them all as they are.
  if (!any_alpha)
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

}  // namespace hz
