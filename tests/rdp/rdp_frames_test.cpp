// The dirty list, the batch layout on the wire and the two-batch flow window.
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>

#include <nlohmann/json.hpp>

#include "common/encoding.hpp"
#include "rdp/rdp_frames.hpp"

namespace hz {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

DirtyList list_of(std::initializer_list<DirtyRect> r) { return DirtyList(r); }

TEST(DirtyList, MergesCoveredUpdatesAndKeepsTheOthersInOrder) {
  struct Step {
    std::uint16_t l, t, r, b;
  };
  struct Case {
    const char* name;
    DirtyList start;
    Step add;
    DirtyList expected;
  };
  const Case cases[] = {
      {"into_empty", {}, {10, 20, 19, 29}, list_of({{10, 20, 10, 10}})},
      {"covered_changes_nothing", list_of({{0, 0, 100, 100}, {200, 0, 5, 5}}), {10, 10, 20, 20},
       list_of({{0, 0, 100, 100}, {200, 0, 5, 5}})},
      {"equal_changes_nothing", list_of({{5, 5, 10, 10}}), {5, 5, 14, 14}, list_of({{5, 5, 10, 10}})},
      {"covering_removes_and_goes_last", list_of({{1, 1, 2, 2}, {50, 50, 5, 5}, {3, 3, 1, 1}}), {0, 0, 9, 9},
       list_of({{50, 50, 5, 5}, {0, 0, 10, 10}})},
      {"overlap_keeps_both", list_of({{0, 0, 10, 10}}), {5, 5, 14, 14}, list_of({{0, 0, 10, 10}, {5, 5, 10, 10}})},
      {"inverted_gives_one", {}, {10, 10, 5, 3}, list_of({{10, 10, 1, 1}})},
      {"full_range_held", {}, {0, 0, 65535, 65535}, list_of({{0, 0, 65535, 65535}})},
  };
  for (const auto& c : cases) {
    DirtyList l = c.start;
    add_dirty_rect(l, c.add.l, c.add.t, c.add.r, c.add.b);
    EXPECT_EQ(l, c.expected) << c.name;
  }
}

TEST(DirtyList, TheTwentyFifthSeparateRectangleCollapsesTheListIntoItsBoundingBox) {
  DirtyList l;
  for (std::uint16_t i = 0; i < 23; ++i) add_dirty_rect(l, 10 * i + 5, 3, 10 * i + 6, 4);
  ASSERT_EQ(l.size(), 23u);
  add_dirty_rect(l, 500, 100, 500, 100);
  EXPECT_EQ(l.size(), 24u) << "24 are allowed";
  add_dirty_rect(l, 600, 1, 601, 1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], (DirtyRect{5, 1, 597, 100}));
  // The box is held at the 16-bit maximum.
  DirtyList far;
  for (std::uint16_t i = 0; i < 24; ++i) add_dirty_rect(far, 2 * i, 0, 2 * i, 0);
  add_dirty_rect(far, 65535, 65535, 65535, 65535);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0], (DirtyRect{0, 0, 65535, 65535}));
  reset_dirty_rects(far, 1280, 800);
  EXPECT_EQ(far, list_of({{0, 0, 1280, 800}}));
}

TEST(DirtyList, ClippingCutsAtTheImageEdgeAndDropsWhatLiesOutside) {
  struct Case {
    DirtyRect in;
    std::optional<DirtyRect> out;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, DirtyRect{0, 0, 10, 10}},   {{95, 70, 10, 10}, DirtyRect{95, 70, 5, 5}},
      {{100, 0, 1, 1}, std::nullopt},               {{0, 75, 1, 1}, std::nullopt},
      {{99, 74, 65535, 65535}, DirtyRect{99, 74, 1, 1}}, {{3, 3, 0, 4}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_dirty_rect(c.in, 100, 75), c.out) << c.in.x << ',' << c.in.y;
}

// What the page does with a "frames" message: base64, the length, then the LZ4 block.
Bytes unpack(const std::string& message, std::uint32_t* seq = nullptr) {
  auto j = nlohmann::json::parse(message);
  if (seq) *seq = j.at("seq").get<std::uint32_t>();
  auto packed = base64_decode(j.at("data").get<std::string>()).value();
  EXPECT_GE(packed.size(), 4u);
  const std::uint32_t n = packed[0] | packed[1] << 8 | packed[2] << 16 | std::uint32_t(packed[3]) << 24;
  Bytes out(n);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data() + 4), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(packed.size() - 4), static_cast<int>(n));
  EXPECT_EQ(got, static_cast<int>(n));
  return out;
}

TEST(FrameBatch, ASmallBatchHasTheExactLayoutAndDecodesBackWithLz4) {
  Bytes image(4 * 3 * 2, 0);
  const std::uint8_t first[] = {10, 20, 30, 0, 40, 50, 60, 0};
  std::copy(std::begin(first), std::end(first), image.begin());
  const RdpImageView view{image, 3, 2};
  const DirtyRect rect{0, 0, 2, 1};
  RdpFrameEncoder enc;
  const std::string msg = enc.frames_event(1, view, std::span(&rect, 1));
  const Bytes golden = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
                        0x0A, 0x14, 0x1E, 0xFF, 0x28, 0x32, 0x3C, 0xFF};
  EXPECT_EQ(Bytes(enc.last_batch().begin(), enc.last_batch().end()), golden);
  std::uint32_t seq = 0;
  EXPECT_EQ(unpack(msg, &seq), golden);
  EXPECT_EQ(seq, 1u);
  // The packed form: the length 18 little-endian, then LZ4's block of those bytes.
  const auto packed = enc.last_packed();
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{18, 0, 0, 0}));
  EXPECT_TRUE(msg.starts_with(R"({"type":"frames","seq":1,"data":")")) << msg;

  // No rectangle: the 2-byte batch.
  EXPECT_EQ(unpack(enc.frames_event(2, view, {})), (Bytes{0, 0}));
}

TEST(FrameBatch, RowsComeInRectangleOrderWithAlphaForcedAndRowsPastTheBufferAsWhite) {
  const std::uint16_t w = 4, h = 3;
  Bytes image(w * h * 4);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  const DirtyRect rects[] = {{1, 1, 2, 2}, {0, 0, 1, 1}};
  RdpFrameEncoder enc;
  Bytes batch = unpack(enc.frames_event(3, {image, w, h}, rects));
  ASSERT_EQ(batch.size(), frame_batch_size(rects));
  ASSERT_EQ(batch.size(), 2u + 16 + (4 + 1) * 4);
  const Bytes header = {2, 0, 1, 0, 1, 0, 2, 0, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0};
  EXPECT_EQ(Bytes(batch.begin(), batch.begin() + 18), header);
  auto pixel = [&](int x, int y) {
    const std::size_t o = (y * w + x) * 4;
    return Bytes{image[o], image[o + 1], image[o + 2], 255};
  };
  Bytes expected;
  for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {0, 0}}) {
    auto p = pixel(x, y);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(Bytes(batch.begin() + 18, batch.end()), expected);

  // A pixel buffer shorter than the image says: its missing rows go out as 255.
  const Bytes short_image(image.begin(), image.begin() + w * 4 * 2 + 3);
  const DirtyRect tall{0, 1, 1, 2};
  Bytes b2 = unpack(enc.frames_event(4, {short_image, w, h}, std::span(&tall, 1)));
  EXPECT_EQ(Bytes(b2.begin() + 10, b2.end()), (Bytes{16, 17, 18, 255, 255, 255, 255, 255}));
  // The reused buffers shrink with the batch: a large batch then a small one stay exact.
  EXPECT_EQ(enc.last_batch().size(), 18u);
}

// Rows are copied many pixels a step with a pixel-wise tail: every width up to the whole image
// width, at several columns, against the rule applied pixel by pixel.
TEST(FrameBatch, EveryWidthAndColumnCopiesEachPixelWithAlphaForced) {
  const std::uint16_t w = 75, h = 3;
  Bytes image(std::size_t(w) * h * 4);
  std::mt19937 rng(9);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  for (std::uint16_t width = 1; width <= w; ++width) {
    for (std::uint16_t x : {0, 1, 5}) {
      if (x + width > w) continue;
      const DirtyRect r{x, 1, width, 2};
      Bytes batch(frame_batch_size(std::span(&r, 1)));
      encode_frame_batch({image, w, h}, std::span(&r, 1), batch);
      Bytes expected;
      for (std::size_t row = 1; row < 3; ++row)
        for (std::size_t col = x; col < std::size_t(x) + width; ++col) {
          const std::size_t o = (row * w + col) * 4;
          expected.insert(expected.end(), {image[o], image[o + 1], image[o + 2], 255});
        }
      ASSERT_EQ(Bytes(batch.begin() + 10, batch.end()), expected) << "width " << width << ", x " << x;
    }
  }
}

struct Flow {
  Bytes image = Bytes(64 * 48 * 4, 7);
  RdpImageView view{image, 64, 48};
  FrameFlow flow = make_frame_flow(64, 48);
  MemoryChannel ch;
  Clock::time_point t0 = Clock::now();

  bool tick(int ms) { return frame_tick(flow, t0 + milliseconds(ms), view, ch); }
  void dirty() { add_dirty_rect(flow.dirty, 1, 1, 2, 2); }
};

TEST(FrameFlowWindow, TheFirstTickSendsTheWholeDesktopAsBatchOne) {
  Flow f;
  ASSERT_TRUE(f.tick(0));
  auto sent = f.ch.take();
  ASSERT_EQ(sent.size(), 1u);
  std::uint32_t seq = 0;
  Bytes batch = unpack(sent[0], &seq);
  EXPECT_EQ(seq, 1u);
  EXPECT_EQ(Bytes(batch.begin(), batch.begin() + 10), (Bytes{1, 0, 0, 0, 0, 0, 64, 0, 48, 0}));
  EXPECT_EQ(batch.size(), 10u + 64 * 48 * 4);
  EXPECT_FALSE(f.tick(10)) << "nothing dirty";
}

TEST(FrameFlowWindow, NeverMoreThanTwoUnacknowledgedAndAnAckLetsTheNextThrough) {
  // Each row: the time of the tick, whether something is dirty, acks before it, and what follows.
  struct Row {
    int ms;
    bool dirty;
    int acks;
    bool sends;
    std::uint32_t in_flight;
  };
  const Row rows[] = {
      {0, false, 0, true, 1},     // the whole desktop
      {33, true, 0, true, 2},     //
      {66, true, 0, false, 2},    // full: the update waits
      {99, true, 0, false, 2},    //
      {120, false, 1, true, 2},   // one ack frees one place; the waiting updates go together
      {150, true, 0, false, 2},   //
      {1119, false, 0, false, 2}, // 999 ms after the last batch: still full
      {1120, false, 0, true, 1},  // a second: the limit is released and the count restarts
      {1130, true, 3, true, 1},   // extra acks stop at 0
      {1140, true, 0, true, 2},   //
  };
  Flow f;
  std::uint32_t expected_seq = 0;
  for (const auto& r : rows) {
    for (int i = 0; i < r.acks; ++i) frame_ack(f.flow);
    if (r.dirty) f.dirty();
    EXPECT_EQ(f.tick(r.ms), r.sends) << "at " << r.ms << " ms";
    EXPECT_EQ(f.flow.in_flight, r.in_flight) << "at " << r.ms << " ms";
    auto sent = f.ch.take();
    ASSERT_EQ(sent.size(), r.sends ? 1u : 0u);
    if (r.sends) {
      std::uint32_t seq = 0;
      (void)unpack(sent[0], &seq);
      EXPECT_EQ(seq, ++expected_seq) << "at " << r.ms << " ms";
    }
  }
}

TEST(FrameFlowWindow, ABatchWhoseRectanglesAllClipAwayIsStillSentAndCounted) {
  Flow f;
  ASSERT_TRUE(f.tick(0));
  add_dirty_rect(f.flow.dirty, 100, 100, 120, 120);
  f.flow.seq = 4294967295u;
  ASSERT_TRUE(f.tick(40));
  std::uint32_t seq = 1;
  auto sent = f.ch.take();
  EXPECT_EQ(unpack(sent.back(), &seq), (Bytes{0, 0}));
  EXPECT_EQ(seq, 0u) << "the sequence wraps";
  EXPECT_EQ(f.flow.in_flight, 2u);
  // A closed channel loses the batch but it still counts as in flight.
  f.ch.close();
  frame_ack(f.flow);
  f.dirty();
  EXPECT_TRUE(f.tick(80));
  EXPECT_EQ(f.flow.in_flight, 2u);
}

}  // namespace
}  // namespace hz
