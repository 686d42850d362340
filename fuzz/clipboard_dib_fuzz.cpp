// Fuzz target for the CF_DIB reader of the RDP clipboard. An image the reader accepts, written
// again as a DIB, reads back as the same pixels; a refused one never touches bytes outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rdp/clipboard_dib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto img = hz::rgba_from_dib(std::span<const std::uint8_t>(data, size));
  if (!img) return 0;
  if (img->pixels.size() != std::size_t(img->width) * img->height * 4) std::abort();
  auto dib = hz::dib_from_rgba(img->width, img->height, img->pixels);
  if (!dib) std::abort();
  auto again = hz::rgba_from_dib(*dib);
  if (!again || again->width != img->width || again->height != img->height || again->pixels != img->pixels) std::abort();
  return 0;
}
