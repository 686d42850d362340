// Front-end input through the pressed-state model into fast-path events, and the resize layout.
#include <gtest/gtest.h>

#include "rdp/rdp_input_state.hpp"

namespace hz {
namespace {

using K = FastPathInput::Kind;
using Events = std::vector<RdpInputEvent>;
using Out = std::vector<FastPathInput>;

// Fields go in the order kind, flags, x, y, code. Pointer events leave the code at 0 and the two
// key helpers below leave x and y at 0, so comparing whole events also checks that the unused
// fields stay zero.
FastPathInput mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) { return {K::mouse, flags, x, y, 0}; }
FastPathInput xmouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) { return {K::extended_mouse, flags, x, y, 0}; }
FastPathInput key(std::uint16_t flags, std::uint16_t code) { return {K::keyboard, flags, 0, 0, code}; }
FastPathInput uni(std::uint16_t flags, std::uint16_t unit) { return {K::unicode, flags, 0, 0, unit}; }

// The name becomes part of the gtest test name, so it must be unique within the table and keep to
// letters, digits and underscores.
struct TranslateCase {
  const char* name;
  Events before;  // applied first, its output not checked
  Events events;
  Out expected;
};

class InputTranslation : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(InputTranslation, SendsWhatTheStateCallsFor) {
  const auto& c = GetParam();
  // A fresh state has the pointer at 0,0 and nothing held, which is why a move to 0,0 yields no
  // event. `before` runs through the same object, so the position and the presses it leaves behind
  // shape what `events` yields.
  RdpInputState s;
  translate_rdp_input(s, c.before);
  EXPECT_EQ(translate_rdp_input(s, c.events), c.expected);
}

// Pointer flag 0x8000 marks a press and is absent on release: button 2 goes down as 0xA000 and up
// as 0x2000. Wheel deltas fill the low nine bits, so -120 is the sign bit 0x0100 plus its low byte
// 0x88. Keyboard flags use 0x01 for release and 0x02 for extended, so releasing extended 0x1D
// gives 0x03. U+1F600 less 0x10000 is 0xF600: its top ten bits 0x3D give 0xD83D and its low ten
// bits 0x200 give 0xDE00.
INSTANTIATE_TEST_SUITE_P(
    Table, InputTranslation,
    ::testing::Values(
        TranslateCase{"move_to_the_start_position_sends_nothing", {}, {RdpMouseMove{0, 0}}, {}},
        TranslateCase{"move_sends_one_move", {}, {RdpMouseMove{10, 20}, RdpMouseMove{10, 20}}, {mouse(0x0800, 10, 20)}},
        TranslateCase{"button_5_sends_nothing_not_even_a_move", {}, {RdpMouseButton{5, true}, RdpMouseButton{9, false}}, {}},
        TranslateCase{"buttons_press_at_the_last_position",
                      {RdpMouseMove{3, 4}},
                      {RdpMouseButton{0, true}, RdpMouseButton{1, true}, RdpMouseButton{2, true}, RdpMouseButton{3, true},
                       RdpMouseButton{4, true}},
                      {mouse(0x9000, 3, 4), mouse(0xC000, 3, 4), mouse(0xA000, 3, 4), xmouse(0x8001, 3, 4),
                       xmouse(0x8002, 3, 4)}},
        TranslateCase{"a_held_button_is_not_pressed_twice", {RdpMouseButton{0, true}}, {RdpMouseButton{0, true}}, {}},
        TranslateCase{"releases_only_what_is_held",
                      {RdpMouseButton{2, true}, RdpMouseButton{4, true}},
                      {RdpMouseButton{0, false}, RdpMouseButton{2, false}, RdpMouseButton{4, false}, RdpMouseButton{2, false}},
                      {mouse(0x2000, 0, 0), xmouse(0x0002, 0, 0)}},
        TranslateCase{"wheel_sends_horizontal_before_vertical",
                      {},
                      {RdpWheel{std::int16_t{-120}, 120, 5, 6}},
                      {mouse(0x0800, 5, 6), mouse(0x0400 | 0x0100 | 0x88, 5, 6), mouse(0x0200 | 120, 5, 6)}},
        TranslateCase{"wheel_without_deltas_only_moves", {}, {RdpWheel{std::nullopt, 0, 7, 8}}, {mouse(0x0800, 7, 8)}},
        TranslateCase{"wheel_at_the_held_position_without_deltas_sends_nothing",
                      {RdpMouseMove{7, 8}},
                      {RdpWheel{std::int16_t{0}, 0, 7, 8}},
                      {}},
        TranslateCase{"key_press_and_release", {}, {RdpKey{0x1E, false, true}, RdpKey{0x1E, false, false}},
                      {key(0x00, 0x1E), key(0x01, 0x1E)}},
        TranslateCase{"second_press_of_a_held_key_sends_release_then_press",
                      {RdpKey{0x1D, true, true}},
                      {RdpKey{0x1D, true, true}},
                      {key(0x03, 0x1D), key(0x02, 0x1D)}},
        TranslateCase{"extended_and_plain_keys_are_distinct",
                      {RdpKey{0x1D, true, true}},
                      {RdpKey{0x1D, false, false}, RdpKey{0x1D, false, true}},
                      {key(0x00, 0x1D)}},
        TranslateCase{"scan_code_keeps_its_low_8_bits", {}, {RdpKey{0x15B, true, true}}, {key(0x02, 0x5B)}},
        TranslateCase{"release_of_a_key_not_held_sends_nothing", {}, {RdpKey{0x10, false, false}}, {}},
        TranslateCase{"character_above_ffff_sends_the_surrogate_pair",
                      {},
                      {RdpUnicode{U'\U0001F600', true}, RdpUnicode{U'\U0001F600', false}},
                      {uni(0, 0xD83D), uni(0, 0xDE00), uni(0x01, 0xD83D), uni(0x01, 0xDE00)}},
        TranslateCase{"second_press_of_a_held_character_releases_it_first",
                      {RdpUnicode{U'é', true}},
                      {RdpUnicode{U'é', true}, RdpUnicode{U'x', false}},
                      {uni(0x01, 0xE9), uni(0, 0xE9)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputTranslation, ACommandOfManyEventsKeepsItsPressesInTheState) {
  RdpInputState s;
  Events many;
  // Each code is pressed once and released once, then a button goes down: 128 + 128 + 1 = 257
  // events, with no repeat that would add an extra release.
  for (std::uint16_t i = 0; i < 128; ++i) many.push_back(RdpKey{static_cast<std::uint16_t>(i), false, true});
  for (std::uint16_t i = 0; i < 128; ++i) many.push_back(RdpKey{static_cast<std::uint16_t>(i), false, false});
  many.push_back(RdpMouseButton{0, true});
  const auto out = translate_rdp_input(s, many);
  EXPECT_GT(out.size(), kMaxFastPathEvents);  // the session drops this batch whole
  EXPECT_TRUE(s.keys.empty());
  // Translation updates the state whether or not its output is delivered, so button 0 counts as
  // held after the oversized batch and a second press of it yields nothing.
  EXPECT_EQ(s.buttons, (std::set<std::uint8_t>{0}));
  EXPECT_TRUE(translate_rdp_input(s, Events{RdpMouseButton{0, true}}).empty());
}

struct LayoutCase {
  std::uint32_t width, height;
  // An absent scale and one outside the accepted range end the same way, with both scale fields of
  // the layout at 0.
  std::optional<std::uint32_t> scale;
  RdpMonitorLayout expected;
};

class ResizeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResizeLayout, HoldsTheSizeAndPicksTheOrientation) {
  const auto& c = GetParam();
  EXPECT_EQ(rdp_monitor_layout(c.width, c.height, rdp_resize_scale(c.scale)), c.expected);
}

// Sizes are held to 200..8192 and an odd width drops by one, so 1921 becomes 1920. Orientation is
// picked from the adjusted size: 100x50 is wide, but it becomes 200x200, and a square counts as
// 90; 201x200 ends the same way. Scales 150 and 500 are kept and come with 100 in the last field,
// while 99 and 501 are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ResizeLayout,
    ::testing::Values(LayoutCase{1921, 1080, std::nullopt, {1920, 1080, 0, 0, 0}},
                      LayoutCase{100, 50, std::nullopt, {200, 200, 90, 0, 0}},
                      LayoutCase{9000, 9000, std::uint32_t{150}, {8192, 8192, 90, 150, 100}},
                      LayoutCase{800, 1280, std::uint32_t{99}, {800, 1280, 90, 0, 0}},
                      LayoutCase{201, 200, std::uint32_t{500}, {200, 200, 90, 500, 100}},
                      LayoutCase{1280, 800, std::uint32_t{501}, {1280, 800, 0, 0, 0}}));

}  // namespace
}  // namespace hz
