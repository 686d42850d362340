/*
 * Collects changed screen areas and turns them into "frames" messages at a pace the receiver can
 * follow. Updates enter a short list of rectangles; a tick clips them to the image, copies their
 * pixels into one batch, lets an overlay draw on it, compresses it and pushes the message. A count
 * of unacknowledged batches holds ticks back, and the rectangles stay listed until a tick sends
 * them. Encoding buffers are kept between ticks, so the spans they hand out last only until the
 * next encode.
 */
#include "rdp/rdp_frames.hpp"

#include <lz4.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "rdp/rdp_events.hpp"

namespace hz {

namespace {

constexpr std::uint32_t kU16Max = 0xFFFF;

// Saturates instead of wrapping: 65536 becomes 65535, where a plain cast would give 0.
std::uint16_t held_u16(std::uint32_t v) { return static_cast<std::uint16_t>(std::min(v, kU16Max)); }

// Both edges are inclusive, so 10 to 19 is 10 pixels. Reversed edges count as one pixel, and the
// full range 0 to 65535 is held at 65535.
std::uint16_t span_of(std::uint16_t lo, std::uint16_t hi) {
  if (hi < lo) return 1;
  return held_u16(std::uint32_t(hi) - lo + 1);
}

// Far edges are compared in 32 bits because x + width can pass 65535. Equal rectangles contain
// each other, so a repeated update adds nothing to the list.
bool contains(const DirtyRect& outer, const DirtyRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         std::uint32_t(outer.x) + outer.width >= std::uint32_t(inner.x) + inner.width &&
         std::uint32_t(outer.y) + outer.height >= std::uint32_t(inner.y) + inner.height;
}

// Low byte first, whatever the byte order of the host.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Buffer that grows without clearing: a batch overwrites every byte it hands on.
struct GrowBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  // Growing discards the old bytes and invalidates earlier pointers and views. The new block is
  // uninitialised, so the caller must write all n bytes before view() is read.
  std::uint8_t* prepare(std::size_t n) {
    if (n > capacity) {
      data.reset(new std::uint8_t[n]);
      capacity = n;
    }
    size = n;
    return data.get();
  }
  std::span<const std::uint8_t> view() const { return {data.get(), size}; }
};

// Copies one row and forces every alpha byte to 255 in the same pass, four pixels a step (the
// compiler's -O2 vectoriser leaves the per-pixel loop scalar, at four times the cost of a memcpy).
// memcpy keeps the accesses free of alignment demands; the byte order is the image's own, so the
// mask is written in memory order.
void copy_row_opaque_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes) {
  static constexpr std::uint8_t kAlphaBytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  std::uint64_t mask;
  std::memcpy(&mask, kAlphaBytes, 8);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src + i, 8);
    std::memcpy(&b, src + i + 8, 8);
    a |= mask;
    b |= mask;
    std::memcpy(dst + i, &a, 8);
    std::memcpy(dst + i + 8, &b, 8);
  }
  // Finishes the last pixels singly: 28 bytes take one 16-byte step and three of these. The byte
  // count must be a multiple of 4, or the last step would write past the row.
  for (; i < bytes; i += 4) {
    std::memcpy(dst + i, src + i, 3);
    dst[i + 3] = 0xFF;
  }
}

#if defined(__x86_64__)
// Sixteen pixels a step. The batch stays in the cache for LZ4, so plain stores: streaming ones
// that bypass the cache made the whole encode slower. Wider AVX-512 steps measured no faster, the
// copy of a full screen being bound by memory.
__attribute__((target("avx2"))) void copy_row_opaque_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                          std::size_t bytes) {
  // On little-endian x86 the top byte of each 32-bit lane is the fourth in memory, which is the
  // alpha byte.
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_or_si256(a, alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), _mm256_or_si256(b, alpha));
  }
  // The remaining 0 to 60 bytes go to the scalar copy; a row of 100 bytes leaves it 36.
  copy_row_opaque_scalar(src + i, dst + i, bytes - i);
}
#endif

using CopyRow = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// The AVX2 version must run only where the processor has those instructions, otherwise it would
// stop the program with an illegal instruction.
CopyRow pick_copy_row() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return copy_row_opaque_avx2;
#endif
  return copy_row_opaque_scalar;
}

}  // namespace

void add_dirty_rect(DirtyList& list, std::uint16_t left, std::uint16_t top, std::uint16_t right, std::uint16_t bottom) {
  const DirtyRect fresh{left, top, span_of(left, right), span_of(top, bottom)};
  for (const auto& r : list)
    if (contains(r, fresh)) return;
  // With the new rectangle known not to be covered, those it covers are dropped. Partial overlaps
  // stay, so their shared pixels are sent more than once.
  std::erase_if(list, [&](const DirtyRect& r) { return contains(fresh, r); });
  list.push_back(fresh);
  if (list.size() <= kMaxDirtyRects) return;
  DirtyRect box = list.front();
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto& r = list[i];
    // The far edges are taken before box.x and box.y move. With a box at x 10, width 20, and a
    // rectangle at x 0, width 5, the right edge is 30 and the new width 30; moving x first would
    // give 20 and lose ten columns.
    const std::uint32_t right_edge = std::max(std::uint32_t(box.x) + box.width, std::uint32_t(r.x) + r.width);
    const std::uint32_t bottom_edge = std::max(std::uint32_t(box.y) + box.height, std::uint32_t(r.y) + r.height);
    box.x = std::min(box.x, r.x);
    box.y = std::min(box.y, r.y);
    box.width = held_u16(right_edge - box.x);
    box.height = held_u16(bottom_edge - box.y);
  }
  list.assign(1, box);
}

void reset_dirty_rects(DirtyList& list, std::uint16_t image_width, std::uint16_t image_height) {
  list.assign(1, DirtyRect{0, 0, image_width, image_height});
}

std::optional<DirtyRect> clip_dirty_rect(DirtyRect r, std::uint16_t image_width, std::uint16_t image_height) {
  if (r.x >= image_width || r.y >= image_height) return std::nullopt;
  // The check above keeps the subtraction positive. At x 1900 and width 100 in an image 1920 wide,
  // 20 columns remain.
  const auto w = std::min<std::uint16_t>(r.width, image_width - r.x);
  const auto h = std::min<std::uint16_t>(r.height, image_height - r.y);
  if (w == 0 || h == 0) return std::nullopt;
  return DirtyRect{r.x, r.y, w, h};
}

// A single 10 x 2 rectangle needs 2 + 8 + 80 = 90 bytes; an empty list still needs 2 for the
// count.
std::size_t frame_batch_size(std::span<const DirtyRect> rects) {
  std::size_t n = 2 + 8 * rects.size();
  for (const auto& r : rects) n += std::size_t(r.width) * r.height * 4;
  return n;
}

void encode_frame_batch(const RdpImageView& image, std::span<const DirtyRect> rects, std::span<std::uint8_t> out) {
  std::uint8_t* o = out.data();
  // The count and all rectangle headers come before any pixels, and the pixels follow in the same
  // order. The writing here must stay in step with frame_batch_size.
  put_u16(o, static_cast<std::uint16_t>(rects.size()));
  o += 2;
  for (const auto& r : rects) {
    put_u16(o, r.x);
    put_u16(o + 2, r.y);
    put_u16(o + 4, r.width);
    put_u16(o + 6, r.height);
    o += 8;
  }
  // Chosen once, on the first call, and then reused.
  static const CopyRow copy_row_opaque = pick_copy_row();
  const std::size_t stride = std::size_t(image.width) * 4;
  const std::uint8_t* px = image.pixels.data();
  for (const auto& r : rects) {
    const std::size_t row_bytes = std::size_t(r.width) * 4;
    for (std::uint32_t row = 0; row < r.height; ++row) {
      const std::size_t from = (std::size_t(r.y) + row) * stride + std::size_t(r.x) * 4;
      // A row that would run past the pixel buffer is filled with opaque white, so the batch keeps
      // its promised length. Only the end of the whole buffer is tested: a rectangle wider than
      // the image would pick up pixels of the next row.
      if (from + row_bytes > image.pixels.size()) {
        std::memset(o, 0xFF, row_bytes);
      } else {
        copy_row_opaque(px + from, o, row_bytes);
      }
      o += row_bytes;
    }
  }
}

struct RdpFrameEncoder::Buffers {
  GrowBuffer batch;
  GrowBuffer packed;
};

RdpFrameEncoder::RdpFrameEncoder() : b_(std::make_unique<Buffers>()) {}
RdpFrameEncoder::~RdpFrameEncoder() = default;
RdpFrameEncoder::RdpFrameEncoder(RdpFrameEncoder&&) noexcept = default;
RdpFrameEncoder& RdpFrameEncoder::operator=(RdpFrameEncoder&&) noexcept = default;

std::string RdpFrameEncoder::frames_event(std::uint32_t seq, const RdpImageView& image,
                                          std::span<const DirtyRect> rects, const RdpBatchOverlay* overlay) {
  const std::size_t n = frame_batch_size(rects);
  std::uint8_t* batch = b_->batch.prepare(n);
  encode_frame_batch(image, rects, {batch, n});
  if (overlay) overlay->paint(rects, {batch, n});
  // A batch never reaches LZ4's input limit (~2 GiB): 24 rectangles of a 4096 x 4096 desktop at most.
  const int bound = LZ4_compressBound(static_cast<int>(n));
  // Four bytes for the length, then LZ4's worst case, so incompressible pixels still fit.
  std::uint8_t* packed = b_->packed.prepare(4 + static_cast<std::size_t>(bound));
  const auto len = static_cast<std::uint32_t>(n);
  // An LZ4 block does not record its unpacked size, so the batch length goes in front, low byte
  // first.
  packed[0] = static_cast<std::uint8_t>(len);
  packed[1] = static_cast<std::uint8_t>(len >> 8);
  packed[2] = static_cast<std::uint8_t>(len >> 16);
  packed[3] = static_cast<std::uint8_t>(len >> 24);
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(batch), reinterpret_cast<char*>(packed + 4),
                                           static_cast<int>(n), bound);
  // prepare() set the size to the worst case; cut it to what was really written so that no stale
  // bytes are sent.
  b_->packed.size = 4 + static_cast<std::size_t>(std::max(written, 0));
  return rdp_frames_event_json(seq, b_->packed.view());
}

std::span<const std::uint8_t> RdpFrameEncoder::last_batch() const { return b_->batch.view(); }
std::span<const std::uint8_t> RdpFrameEncoder::last_packed() const { return b_->packed.view(); }

FrameFlow make_frame_flow(std::uint16_t image_width, std::uint16_t image_height) {
  FrameFlow f;
  // One place more than the limit, because add_dirty_rect appends the 25th rectangle before it
  // collapses the list.
  f.dirty.reserve(kMaxDirtyRects + 1);
  reset_dirty_rects(f.dirty, image_width, image_height);
  return f;
}

bool frame_tick(FrameFlow& flow, std::chrono::steady_clock::time_point now, const RdpImageView& image,
                Channel& channel, const RdpBatchOverlay* overlay) {
  if (flow.dirty.empty()) return false;
  // While the window is full the dirty list is left alone, so updates keep merging and go out
  // together later.
  if (flow.in_flight >= kMaxBatchesInFlight) {
    // Whole seconds, as the page's stall allowance is counted: 999 ms is still a stall.
    if (flow.last_sent && std::chrono::duration_cast<std::chrono::seconds>(now - *flow.last_sent).count() == 0)
      return false;
    // After a full second without a send, the missing acknowledgements are given up. The count
    // restarts at 1 with this batch, which leaves room for another one straight away.
    flow.in_flight = 0;
  }
  flow.in_flight += 1;
  flow.last_sent = now;
  flow.seq += 1;
  // If clipping removes every rectangle, a batch with count 0 is still sent and uses up a sequence
  // number and a place in the window.
  flow.clipped.clear();
  for (const auto& r : flow.dirty)
    if (auto c = clip_dirty_rect(r, image.width, image.height)) flow.clipped.push_back(*c);
  flow.dirty.clear();
  (void)channel.push(flow.encoder.frames_event(flow.seq, image, flow.clipped, overlay));
  return true;
}

void frame_ack(FrameFlow& flow) {
  // Acknowledgements can arrive after a stall has reset the count; without the test the unsigned
  // value would wrap and block the window.
  if (flow.in_flight > 0) flow.in_flight -= 1;
}

}  // namespace hz
