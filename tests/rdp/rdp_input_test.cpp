// The reader of rdp_input's events and the wheel field of the fast-path pointer flags.
#include <gtest/gtest.h>

#include "rdp/rdp_input.hpp"

namespace hz {
namespace {

using Json = nlohmann::json;

// The JSON must be well formed even in refused cases, because Json::parse throws on a syntax error
// before the reader is reached.
struct ReadCase {
  const char* name;
  const char* json;
  bool accepted;
};

class EventReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EventReading, AcceptsOnlyWhatTheReadingRulesAllow) {
  const auto& c = GetParam();
  auto r = read_rdp_input_event(Json::parse(c.json));
  // The refusal text is read only when the result failed, so an unexpected refusal shows its
  // reason beside the JSON that caused it.
  EXPECT_EQ(r.ok(), c.accepted) << c.json << (r.ok() ? "" : " -> " + r.message());
}

// The parser stores 12.0 and 1e1 as floating point, so they are refused although their values are
// whole. Buttons are accepted up to 255, not just the ones that can be sent: button 7 reads well
// and it is the translation that yields nothing for it. A null deltaX counts as absent, while
// deltaY is required and null is refused. An "e" followed by U+0301 looks like one character but
// is two code points. Keys that the event type does not use are not checked, so a move may carry
// button 999.
INSTANTIATE_TEST_SUITE_P(
    Table, EventReading,
    ::testing::Values(
        ReadCase{"move", R"({"type":"mouseMove","x":0,"y":65535})", true},
        ReadCase{"move_x_negative", R"({"type":"mouseMove","x":-1,"y":0})", false},
        ReadCase{"move_x_fraction", R"({"type":"mouseMove","x":12.5,"y":0})", false},
        ReadCase{"move_x_whole_float", R"({"type":"mouseMove","x":12.0,"y":0})", false},
        ReadCase{"move_x_exponent", R"({"type":"mouseMove","x":1e1,"y":0})", false},
        ReadCase{"move_y_too_big", R"({"type":"mouseMove","x":0,"y":65536})", false},
        ReadCase{"move_x_text", R"({"type":"mouseMove","x":"3","y":0})", false},
        ReadCase{"move_missing_y", R"({"type":"mouseMove","x":0})", false},
        ReadCase{"extra_keys_ignored", R"({"y":2,"extra":[1],"type":"mouseMove","x":1,"button":999})", true},
        ReadCase{"button_7", R"({"type":"mouseButton","button":7,"pressed":true})", true},
        ReadCase{"button_255", R"({"type":"mouseButton","button":255,"pressed":false})", true},
        ReadCase{"button_256", R"({"type":"mouseButton","button":256,"pressed":true})", false},
        ReadCase{"pressed_as_number", R"({"type":"mouseButton","button":0,"pressed":1})", false},
        ReadCase{"pressed_null", R"({"type":"mouseButton","button":0,"pressed":null})", false},
        ReadCase{"wheel_without_dx", R"({"type":"wheel","deltaY":-120,"x":1,"y":2})", true},
        ReadCase{"wheel_dx_null", R"({"type":"wheel","deltaX":null,"deltaY":120,"x":1,"y":2})", true},
        ReadCase{"wheel_limits", R"({"type":"wheel","deltaX":-32768,"deltaY":32767,"x":1,"y":2})", true},
        ReadCase{"wheel_dy_too_small", R"({"type":"wheel","deltaY":-32769,"x":1,"y":2})", false},
        ReadCase{"wheel_dx_fraction", R"({"type":"wheel","deltaX":0.5,"deltaY":1,"x":1,"y":2})", false},
        ReadCase{"wheel_without_dy", R"({"type":"wheel","deltaX":1,"x":1,"y":2})", false},
        ReadCase{"wheel_dy_null", R"({"type":"wheel","deltaY":null,"x":1,"y":2})", false},
        ReadCase{"key", R"({"type":"key","scancode":65535,"extended":true,"pressed":false})", true},
        ReadCase{"key_scancode_too_big", R"({"type":"key","scancode":65536,"extended":true,"pressed":false})", false},
        ReadCase{"key_missing_extended", R"({"type":"key","scancode":30,"pressed":true})", false},
        ReadCase{"char_ascii", R"({"type":"unicode","char":"a","pressed":true})", true},
        ReadCase{"char_accented", R"({"type":"unicode","char":"é","pressed":true})", true},
        ReadCase{"char_astral", R"({"type":"unicode","char":"😀","pressed":true})", true},
        ReadCase{"char_empty", R"({"type":"unicode","char":"","pressed":true})", false},
        ReadCase{"char_two", R"({"type":"unicode","char":"ab","pressed":true})", false},
        ReadCase{"char_combining", R"({"type":"unicode","char":"e\u0301","pressed":true})", false},
        ReadCase{"char_number", R"({"type":"unicode","char":65,"pressed":true})", false},
        ReadCase{"type_lower_case", R"({"type":"mousemove","x":0,"y":0})", false},
        ReadCase{"type_unknown", R"({"type":"touch","x":0,"y":0})", false},
        ReadCase{"type_missing", R"({"x":0,"y":0})", false},
        ReadCase{"type_not_text", R"({"type":1})", false},
        ReadCase{"not_an_object", R"([1,2])", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventReading, KeepsEveryFieldAndTheCharacterAsOneCodePoint) {
  auto w = read_rdp_input_event(Json::parse(R"({"type":"wheel","deltaY":-120,"x":7,"y":9})"));
  ASSERT_TRUE(w.ok());
  const auto& wheel = std::get<RdpWheel>(*w);
  // A missing deltaX must stay empty rather than turn into 0, since the event keeps it as an
  // optional value.
  EXPECT_FALSE(wheel.delta_x.has_value());
  EXPECT_EQ(wheel.delta_y, -120);
  EXPECT_EQ(wheel.x, 7);
  EXPECT_EQ(wheel.y, 9);
  // The four texts take two, three, four and one bytes in UTF-8, so a reader that handed back
  // bytes or UTF-16 units instead of a code point would fail on at least one of them.
  for (auto [text, cp] : {std::pair{"é", U'\u00E9'}, {"€", U'\u20AC'}, {"😀", U'\U0001F600'}, {"z", U'z'}}) {
    auto u = read_rdp_input_event(Json{{"type", "unicode"}, {"char", text}, {"pressed", false}});
    ASSERT_TRUE(u.ok()) << text;
    EXPECT_EQ(std::get<RdpUnicode>(*u).ch, cp) << text;
  }
}

// The list is accepted whole or refused whole: a valid first element does not survive a bad second
// one.
TEST(EventReading, OneBadEventRefusesTheListAndNamesIt) {
  auto ok = read_rdp_input_events(Json::parse(R"([{"type":"mouseMove","x":1,"y":2},{"type":"key","scancode":30,"extended":false,"pressed":true}])"));
  ASSERT_TRUE(ok.ok());
  // The size is asserted first because the two lines below index into the list.
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RdpMouseMove>((*ok)[0]));
  EXPECT_TRUE(std::holds_alternative<RdpKey>((*ok)[1]));

  auto bad = read_rdp_input_events(Json::parse(R"([{"type":"mouseMove","x":1,"y":2},{"type":"mouseMove","x":1.5,"y":2}])"));
  ASSERT_FALSE(bad.ok());
  // Elements are counted from 0, so the second event is "element 1". The message also names the
  // field in backquotes, which lets the sender find the bad value.
  EXPECT_NE(bad.message().find("element 1"), std::string::npos) << bad.message();
  EXPECT_NE(bad.message().find("`x`"), std::string::npos) << bad.message();
  // An empty array is a valid command with nothing to do, but an object is refused even when it is
  // empty.
  EXPECT_TRUE(read_rdp_input_events(Json::array()).ok());
  EXPECT_FALSE(read_rdp_input_events(Json::object()).ok());
}

// The low nine bits hold the units in two's complement, from -256 to 255, with 0x0200 for vertical
// or 0x0400 for horizontal above them. For -120 that is 512 - 120 = 392 = 0x188, and 0x0200 makes
// it 0x0388. Out-of-range units must be held to the limit and not masked: 256 masked to nine bits
// is 0x100, which reads back as -256 and would scroll the other way.
TEST(WheelFlags, CarryTheUnitsInNineSignedBitsHeldToTheirRange) {
  struct Case {
    bool horizontal;
    std::int16_t units;
    std::uint16_t flags;
  };
  // The values sit on both sides of each limit: 255 and 256 both give 0x02FF, -256 and -300 both
  // give 0x0300. The extremes of int16_t are there to show that the limit also holds for the
  // horizontal wheel.
  const Case cases[] = {
      {false, 120, 0x0278},  {false, -120, 0x0388}, {true, 120, 0x0478},   {true, -1, 0x05FF},
      {false, 0, 0x0200},    {false, 255, 0x02FF},  {false, -256, 0x0300}, {false, 256, 0x02FF},
      {false, 300, 0x02FF},  {false, -300, 0x0300}, {true, 32767, 0x04FF}, {true, -32768, 0x0500},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wheel_pointer_flags(c.horizontal, c.units), c.flags) << c.horizontal << ' ' << c.units;
}

}  // namespace
}  // namespace hz
