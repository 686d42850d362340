#pragma once
// CF_DIB, the image form of the RDP clipboard, to and from RGBA pixels (rows top first, 4 bytes a
// pixel, no padding). Bytes in, values out: the fuzz target links this alone.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hz {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A 40-byte BITMAPINFOHEADER, 32 bits, BI_RGB, rows bottom first as blue, green, red, alpha.
std::optional<std::vector<std::uint8_t>> dib_from_rgba(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> pixels);
// 24 or 32 bits, BI_RGB or BI_BITFIELDS, up to 16384 a side; none for anything else.
std::optional<RgbaImage> rgba_from_dib(std::span<const std::uint8_t> dib);

}  // namespace hz
