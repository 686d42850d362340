// Frame batch encoding (batch layout with alpha forced, LZ4 block, base64, the "frames" message)
// against plain LZ4_compress_default of the same raw pixel bytes, in the same run: a 1920x1080
// full-screen change of a desktop screenshot (fixtures/desktop_1080p.png, text windows drawn with
// ImageMagick on a plain background), of a noisy video-like frame, and a 64x64 cursor-sized
// change. Goal: a full 1080p batch under 16 ms and at most 1.2 times the cost of LZ4 alone.
// Not run by ctest.
#include <lz4.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rdp/rdp_frames.hpp"

using namespace hz;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kW = 1920, kH = 1080;

// RGBA with alpha 0, as the RDP library leaves the desktop image.
bool load_png(const char* path, Bytes& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_RGBA;
  if (img.width != kW || img.height != kH) return false;
  out.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return false;
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  return true;
}

// Smooth colour fields that drift, plus sensor-like noise: what a video player paints.
Bytes video_frame() {
  Bytes img(std::size_t(kW) * kH * 4);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::size_t o = (std::size_t(y) * kW + x) * 4;
      const double fx = x / double(kW), fy = y / double(kH);
      const int base[3] = {int(120 + 90 * std::sin(6 * fx + 2 * fy)), int(100 + 80 * std::cos(5 * fy - 3 * fx)),
                           int(90 + 70 * std::sin(4 * (fx + fy)))};
      for (int c = 0; c < 3; ++c) img[o + c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      img[o + 3] = 0;
    }
  return img;
}

template <class F>
double median_ms(int rounds, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void run_case(const char* name, const Bytes& image, DirtyRect rect, int rounds) {
  const RdpImageView view{image, kW, kH};
  RdpFrameEncoder encoder;
  // The raw pixel bytes of the change, as LZ4 alone would get them.
  Bytes raw;
  for (std::uint32_t r = 0; r < rect.height; ++r) {
    const auto* row = image.data() + ((std::size_t(rect.y) + r) * kW + rect.x) * 4;
    raw.insert(raw.end(), row, row + std::size_t(rect.width) * 4);
  }
  std::vector<char> lz4_out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
  int lz4_size = 0;
  std::size_t message_size = 0;
  (void)encoder.frames_event(0, view, std::span(&rect, 1));  // buffers grown once, as in a session
  // Interleaved, so that both see the same machine state.
  std::vector<double> ours, plain;
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(median_ms(1, [&] {
      lz4_size = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), lz4_out.data(),
                                      static_cast<int>(raw.size()), static_cast<int>(lz4_out.size()));
    }));
    ours.push_back(median_ms(1, [&] { message_size = encoder.frames_event(static_cast<std::uint32_t>(i), view, std::span(&rect, 1)).size(); }));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  const double o = ours[ours.size() / 2], p = plain[plain.size() / 2];
  std::printf("%-22s %4ux%-4u raw %7zu B | lz4 alone %7.3f ms, %7d B | batch encode %7.3f ms, packed %7zu B, "
              "message %8zu B | ratio %.2f%s%s\n",
              name, rect.width, rect.height, raw.size(), p, lz4_size, o, encoder.last_packed().size(), message_size, o / p,
              rect.width == kW ? (o <= 16.0 ? "  [under 16 ms]" : "  [OVER 16 ms]") : "", o / p <= 1.2 ? "" : "  [over 1.2x]");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fixture = argc > 1 ? argv[1] : std::string(HZ_BENCH_FIXTURES) + "/desktop_1080p.png";
  Bytes desktop;
  if (!load_png(fixture.c_str(), desktop)) {
    std::fprintf(stderr, "cannot read a 1920x1080 PNG from %s\n", fixture.c_str());
    return 1;
  }
  const Bytes video = video_frame();
  const int rounds = 41;
  std::printf("median of %d interleaved rounds; ratio = batch encode / lz4 alone\n", rounds);
  run_case("desktop full screen", desktop, {0, 0, kW, kH}, rounds);
  run_case("video-like full screen", video, {0, 0, kW, kH}, rounds);
  run_case("desktop cursor 64x64", desktop, {900, 500, 64, 64}, rounds * 25);
  run_case("video cursor 64x64", video, {900, 500, 64, 64}, rounds * 25);
  return 0;
}
