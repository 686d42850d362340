// Frame batch encoding (batch layout with alpha forced, LZ4 block, base64, the "frames" message)
// against plain LZ4_compress_default of the same raw pixel bytes, in the same run: a 1920x1080
// full-screen change of a desktop screenshot (fixtures/desktop_1080p.png, text windows drawn with
// ImageMagick on a plain background), of a noisy video-like frame, and a 64x64 cursor-sized
// change. Goal: a full 1080p batch under 16 ms and at most 1.2 times the cost of LZ4 alone.
// Each case also times the steps of the encode apart (the batch written from the image with alpha
// forced, LZ4 of that batch, base64 of the packed bytes), so that what lies beyond LZ4 shows.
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

#include "common/encoding.hpp"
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

// One sample runs f `reps` times (small changes take about a microsecond, near the clock's own
// cost) and counts the time of one call.
template <class F>
double sample_ms(int reps, F&& f) {
  const auto a = Clock::now();
  for (int k = 0; k < reps; ++k) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - a).count() / reps;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void run_case(const char* name, const Bytes& image, DirtyRect rect, int rounds, int reps) {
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
  // The steps of the encode apart, on buffers of their own: the batch written from the image,
  // LZ4 of that batch, base64 of the packed bytes into the message text.
  const std::span<const DirtyRect> rects(&rect, 1);
  Bytes batch(frame_batch_size(rects));
  std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(batch.size()))));
  const auto packed_bytes = encoder.last_packed();
  const Bytes packed_copy(packed_bytes.begin(), packed_bytes.end());
  std::string text;
  // Interleaved, so that all see the same machine state.
  std::vector<double> ours, plain, write_batch, lz4_batch, base64;
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(sample_ms(reps, [&] {
      lz4_size = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), lz4_out.data(),
                                      static_cast<int>(raw.size()), static_cast<int>(lz4_out.size()));
    }));
    ours.push_back(sample_ms(reps, [&] {
      message_size = encoder.frames_event(static_cast<std::uint32_t>(i), view, rects).size();
    }));
    write_batch.push_back(sample_ms(reps, [&] { encode_frame_batch(view, rects, batch); }));
    lz4_batch.push_back(sample_ms(reps, [&] {
      (void)LZ4_compress_default(reinterpret_cast<const char*>(batch.data()), packed.data(),
                                 static_cast<int>(batch.size()), static_cast<int>(packed.size()));
    }));
    base64.push_back(sample_ms(reps, [&] {
      text.clear();
      base64_append(packed_copy, text);
    }));
  }
  const double o = median(ours), p = median(plain);
  std::printf("%-22s %4ux%-4u raw %7zu B | lz4 alone %8.4f ms, %7d B | batch encode %8.4f ms, packed %7zu B, "
              "message %8zu B | ratio %.2f%s%s\n",
              name, rect.width, rect.height, raw.size(), p, lz4_size, o, encoder.last_packed().size(), message_size, o / p,
              rect.width == kW ? (o <= 16.0 ? "  [under 16 ms]" : "  [OVER 16 ms]") : "", o / p <= 1.2 ? "" : "  [over 1.2x]");
  const double w = median(write_batch), l = median(lz4_batch), b = median(base64);
  std::printf("%-22s   steps apart: batch written %.4f ms, lz4 of the batch %.4f ms, base64 %.4f ms "
              "(%.0f%% of the encode)\n",
              "", w, l, b, 100.0 * b / o);
}

const char* base64_encoder_name(Base64Encoder e) {
  switch (e) {
    case Base64Encoder::scalar: return "scalar";
    case Base64Encoder::avx2: return "AVX2";
    case Base64Encoder::avx512_vbmi: return "AVX-512 VBMI";
  }
  return "?";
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
  std::printf("base64 encoder: %s\n", base64_encoder_name(base64_best_encoder()));
  run_case("desktop full screen", desktop, {0, 0, kW, kH}, rounds, 1);
  run_case("video-like full screen", video, {0, 0, kW, kH}, rounds, 1);
  run_case("desktop cursor 64x64", desktop, {900, 500, 64, 64}, rounds * 5, 200);
  run_case("video cursor 64x64", video, {900, 500, 64, 64}, rounds * 5, 50);
  return 0;
}
