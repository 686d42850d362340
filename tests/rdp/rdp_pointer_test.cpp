// The remote pointer drawn over outgoing batches: where it lands, how it blends, what each change
// marks dirty, and that the desktop image itself never holds it.
#include <gtest/gtest.h>

#include <lz4.h>

#include <array>

#include "rdp/rdp_pointer.hpp"

namespace hz {
namespace {

using Px = std::array<std::uint8_t, 4>;

// Pixels are packed four bytes each with no row padding, so (x, y) starts at (y * w + x) * 4. The
// tests read px directly with that formula to prove that painting a batch left the desktop as it
// was.
struct Desktop {
  std::uint16_t w, h;
  std::vector<std::uint8_t> px;
  Desktop(std::uint16_t w_, std::uint16_t h_, Px fill) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4) {
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(fill.begin(), fill.end(), px.begin() + i);
  }
  RdpImageView view() const { return {px, w, h}; }
};

// Encodes the rectangles with the overlay and answers the pixel (x, y) of rectangle 0.
struct Batch {
  std::vector<std::uint8_t> bytes;
  std::vector<DirtyRect> rects;
  // Skips the 2-byte head and 8 bytes per rectangle, then the pixels of the rectangles before this
  // one. x and y are desktop coordinates and must lie inside the rectangle, since nothing checks
  // them. For {0,0,8,8}, {7,7,4,4}, {12,12,4,4}, pixel (8, 8) of rectangle 1 is at 26 + 256 + (1 *
  // 4 + 1) * 4 = 302.
  Px at(std::size_t rect, int x, int y) const {
    std::size_t off = 2 + 8 * rects.size();
    for (std::size_t i = 0; i < rect; ++i) off += std::size_t(rects[i].width) * rects[i].height * 4;
    const auto& r = rects[rect];
    off += (std::size_t(y - r.y) * r.width + (x - r.x)) * 4;
    return {bytes[off], bytes[off + 1], bytes[off + 2], bytes[off + 3]};
  }
};

// The overlay writes into pixels already in the buffer, so it must paint after the encoding; the
// other way round the desktop would cover the pointer. A null overlay gives the bare desktop.
Batch encode(const Desktop& d, std::vector<DirtyRect> rects, const RdpBatchOverlay* overlay) {
  Batch b{std::vector<std::uint8_t>(frame_batch_size(rects)), rects};
  encode_frame_batch(d.view(), rects, b.bytes);
  if (overlay) overlay->paint(rects, b.bytes);
  return b;
}

RdpPointerShape square(std::uint16_t side, Px colour, std::uint16_t hot = 0) {
  RdpPointerShape s{side, side, hot, hot, {}};
  for (int i = 0; i < side * side; ++i) s.rgba.insert(s.rgba.end(), colour.begin(), colour.end());
  return s;
}

TEST(RdpPointer, TheDefaultArrowIsDrawnWithItsTipAtThePointerAndLeavesTheRestAlone) {
  // The fill has alpha 0, yet the pixels read back below have 255, so the test also pins that the
  // batch is opaque whatever the desktop's alpha byte holds.
  Desktop d(64, 48, {0, 0, 255, 0});
  RdpPointerOverlay p;
  DirtyList dirty;
  p.move(10, 20, dirty);
  auto b = encode(d, {{0, 0, 64, 48}}, &p);
  EXPECT_EQ(b.at(0, 10, 20), (Px{0, 0, 0, 255})) << "the tip is black";
  EXPECT_EQ(b.at(0, 11, 22), (Px{255, 255, 255, 255})) << "inside is white";
  EXPECT_EQ(b.at(0, 20, 20), (Px{0, 0, 255, 255})) << "transparent parts show the desktop";
  EXPECT_EQ(b.at(0, 9, 20), (Px{0, 0, 255, 255}));
  // Offset 2 is the blue byte of the pixel under the tip. The tip is black, so 255 here means the
  // paint went to the batch alone.
  EXPECT_EQ(d.px[(20 * 64 + 10) * 4 + 2], 255) << "the desktop image is untouched";
}

TEST(RdpPointer, APartlyTransparentShapeBlendsOverTheDesktop) {
  Desktop d(8, 8, {0, 0, 255, 255});
  RdpPointerOverlay p;
  DirtyList dirty;
  p.set_shape(square(2, {255, 0, 0, 128}), dirty);
  p.move(3, 3, dirty);
  auto b = encode(d, {{0, 0, 8, 8}}, &p);
  // Alpha 128 of 255 over blue: red is 255 * 128 / 255 = 128, blue is 255 * 127 / 255 = 127, and
  // the result is opaque.
  EXPECT_EQ(b.at(0, 3, 3), (Px{128, 0, 127, 255}));
  EXPECT_EQ(b.at(0, 4, 4), (Px{128, 0, 127, 255}));
  EXPECT_EQ(b.at(0, 5, 5), (Px{0, 0, 255, 255}));
}

TEST(RdpPointer, OnlyTheCoveredPartOfEachRectangleIsDrawnAndOverlappingRectanglesGetItTwice) {
  Desktop d(16, 16, {1, 2, 3, 255});
  RdpPointerOverlay p;
  DirtyList dirty;
  p.set_shape(square(4, {9, 9, 9, 255}), dirty);
  p.move(6, 6, dirty);
  // The pointer covers 6 to 9 on both axes. Rectangle 0 ends at 7 and gets 6 to 7, rectangle 1
  // runs from 7 to 10 and gets 7 to 9, and rectangle 2 starts at 12 and gets nothing. Each
  // rectangle has its own copy of the pixels they share, so each copy must be painted.
  auto b = encode(d, {{0, 0, 8, 8}, {7, 7, 4, 4}, {12, 12, 4, 4}}, &p);
  EXPECT_EQ(b.at(0, 7, 7), (Px{9, 9, 9, 255}));
  EXPECT_EQ(b.at(0, 5, 7), (Px{1, 2, 3, 255}));
  EXPECT_EQ(b.at(1, 8, 8), (Px{9, 9, 9, 255}));
  EXPECT_EQ(b.at(1, 10, 10), (Px{1, 2, 3, 255}));
  EXPECT_EQ(b.at(2, 12, 12), (Px{1, 2, 3, 255}));
}

TEST(RdpPointer, AMoveMarksTheOldAndTheNewPlaceDirty) {
  RdpPointerOverlay p;
  DirtyList dirty;
  p.set_shape(square(4, {9, 9, 9, 255}, 1), dirty);
  p.move(10, 10, dirty);
  // Drops the marks left by the shape and the first move, so that the next check sees the second
  // move alone.
  dirty.clear();
  p.move(30, 5, dirty);
  // The hot spot (1, 1) is subtracted from the position: (10, 10) gives 9, 9 and (30, 5) gives 29,
  // 4. The old place comes first.
  EXPECT_EQ(dirty, (DirtyList{{9, 9, 4, 4}, {29, 4, 4, 4}}));
  dirty.clear();
  p.move(30, 5, dirty);
  EXPECT_TRUE(dirty.empty()) << "no move, nothing to send";
}

TEST(RdpPointer, HidingMarksTheOldPlaceAndDrawsNothingAfterwards) {
  Desktop d(16, 16, {1, 2, 3, 255});
  RdpPointerOverlay p;
  DirtyList dirty;
  p.move(4, 4, dirty);
  dirty.clear();
  p.hide(dirty);
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0].x, 4);
  EXPECT_FALSE(p.area());
  auto b = encode(d, {{0, 0, 16, 16}}, &p);
  EXPECT_EQ(b.at(0, 4, 4), (Px{1, 2, 3, 255}));
  // Setting a shape is enough to show the pointer again; no move is needed.
  p.set_default(dirty);
  EXPECT_TRUE(p.area());
}

TEST(RdpPointer, AHotSpotBeyondTheTopLeftCornerClipsTheShapeAtTheDesktopEdge) {
  Desktop d(8, 8, {0, 0, 0, 255});
  RdpPointerOverlay p;
  DirtyList dirty;
  p.set_shape(square(4, {200, 200, 200, 255}, 2), dirty);
  p.move(0, 1, dirty);
  // The shape starts at (0 - 2, 1 - 2) = (-2, -1) and spans 4 pixels each way. What remains on the
  // desktop is x 0 to 1 and y 0 to 2, so 2 by 3.
  EXPECT_EQ(p.area(), (DirtyRect{0, 0, 2, 3}));
  auto b = encode(d, {{0, 0, 8, 8}}, &p);
  EXPECT_EQ(b.at(0, 0, 0), (Px{200, 200, 200, 255}));
  EXPECT_EQ(b.at(0, 1, 2), (Px{200, 200, 200, 255}));
  EXPECT_EQ(b.at(0, 2, 0), (Px{0, 0, 0, 255}));
}

TEST(RdpPointer, AShapeWhosePixelsDoNotMatchItsSizeFallsBackToTheArrow) {
  RdpPointerOverlay p;
  DirtyList dirty;
  // A 4 by 4 shape needs 4 * 4 * 4 = 64 bytes and gets 10; drawing it as declared would read past
  // the end.
  RdpPointerShape bad{4, 4, 0, 0, std::vector<std::uint8_t>(10)};
  p.set_shape(bad, dirty);
  EXPECT_EQ(p.area()->width, default_rdp_pointer().width);
}

TEST(RdpPointer, TheEncodedFramesMessageCarriesThePointerButTheImageDoesNot) {
  Desktop d(32, 32, {0, 255, 0, 255});
  RdpPointerOverlay p;
  DirtyList dirty;
  p.set_shape(square(3, {255, 0, 0, 255}), dirty);
  p.move(5, 5, dirty);
  RdpFrameEncoder enc;
  const std::vector<DirtyRect> rects{{0, 0, 32, 32}};
  (void)enc.frames_event(1, d.view(), rects, &p);
  const auto batch = enc.last_batch();
  // Pixel (6, 5) lies inside the 3 by 3 pointer placed at (5, 5). One rectangle makes the head 2 +
  // 8 bytes, so its red byte is at 10 + 166 * 4 = 674.
  const std::size_t at = 2 + 8 + (5 * 32 + 6) * 4;
  EXPECT_EQ(batch[at], 255);
  EXPECT_EQ(batch[at + 1], 0);
  const auto packed = enc.last_packed();
  // The LZ4 block starts after a 4-byte prefix. LZ4_decompress_safe returns the number of bytes
  // written, or a negative number on bad input, so equality with the batch size proves a complete
  // block.
  std::vector<std::uint8_t> back(batch.size());
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data() + 4), reinterpret_cast<char*>(back.data()),
                                static_cast<int>(packed.size() - 4), static_cast<int>(back.size())),
            static_cast<int>(back.size()));
  EXPECT_EQ(back[at], 255) << "compressed after the pointer was drawn";
  EXPECT_EQ(d.px[(5 * 32 + 6) * 4], 0);
}

}  // namespace
}  // namespace hz
