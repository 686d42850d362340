#pragma once
// Which parts of the desktop image travel to the page, when, and in what form: the dirty list, the
// RdpFrameBatch writer (LZ4 block with its length in front, then base64 inside the "frames"
// message) and the two-batch flow window. Everything here belongs to one session task; nothing
// is shared or locked. Time comes in as an argument.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/channel.hpp"

namespace hz {

struct DirtyRect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const DirtyRect&) const = default;
};

// No rectangle contains another; at most 24 (a 25th collapses the list into its bounding box).
using DirtyList = std::vector<DirtyRect>;

inline constexpr std::size_t kMaxDirtyRects = 24;

// One graphics update, as the inclusive rectangle the RDP library reports.
void add_dirty_rect(DirtyList& list, std::uint16_t left, std::uint16_t top, std::uint16_t right, std::uint16_t bottom);
void reset_dirty_rects(DirtyList& list, std::uint16_t image_width, std::uint16_t image_height);
std::optional<DirtyRect> clip_dirty_rect(DirtyRect rect, std::uint16_t image_width, std::uint16_t image_height);

// The desktop image: rows of width * 4 bytes (R, G, B, A), top to bottom, no padding.
struct RdpImageView {
  std::span<const std::uint8_t> pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Drawn over an encoded batch before it is compressed (the remote pointer), never into the image.
struct RdpBatchOverlay {
  virtual ~RdpBatchOverlay() = default;
  virtual void paint(std::span<const DirtyRect> rects, std::span<std::uint8_t> batch) const = 0;
};

// 2 + 8 * count + the pixel bytes of every rectangle.
std::size_t frame_batch_size(std::span<const DirtyRect> rects);
// Writes the batch of already clipped rectangles into out, which must hold frame_batch_size bytes.
void encode_frame_batch(const RdpImageView& image, std::span<const DirtyRect> rects, std::span<std::uint8_t> out);

// The session's encoder: its two buffers grow to the largest batch seen and are reused, so a
// steady session allocates only the message text it hands to the channel.
class RdpFrameEncoder {
 public:
  RdpFrameEncoder();
  ~RdpFrameEncoder();
  RdpFrameEncoder(RdpFrameEncoder&&) noexcept;
  RdpFrameEncoder& operator=(RdpFrameEncoder&&) noexcept;

  // The whole "frames" message for these clipped rectangles.
  std::string frames_event(std::uint32_t seq, const RdpImageView& image, std::span<const DirtyRect> rects,
                           const RdpBatchOverlay* overlay = nullptr);
  // The batch and the packed (length + LZ4) bytes of the last call, for tests and measurements.
  std::span<const std::uint8_t> last_batch() const;
  std::span<const std::uint8_t> last_packed() const;

 private:
  struct Buffers;
  std::unique_ptr<Buffers> b_;
};

struct FrameFlow {
  DirtyList dirty;
  std::uint32_t in_flight = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sent;
  std::uint32_t seq = 0;  // of the last batch sent; the first carries 1
  RdpFrameEncoder encoder;
  std::vector<DirtyRect> clipped;  // reused by every tick
};

inline constexpr std::uint32_t kMaxBatchesInFlight = 2;

// Starts with the whole desktop dirty, so the first tick sends the whole screen.
FrameFlow make_frame_flow(std::uint16_t image_width, std::uint16_t image_height);
// One tick of the frame timer: sends at most one "frames" message; true when it did.
bool frame_tick(FrameFlow& flow, std::chrono::steady_clock::time_point now, const RdpImageView& image,
                Channel& channel, const RdpBatchOverlay* overlay = nullptr);
// Any acknowledgement frees one place; the count never goes below 0.
void frame_ack(FrameFlow& flow);

}  // namespace hz
