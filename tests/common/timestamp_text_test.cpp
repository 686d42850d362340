/*
 * Runs tables of inputs and exact expected results through the time and text helpers. Times are
 * compared as nanoseconds since the Unix epoch, and the full format is parsed again to show that
 * nothing is lost. The text tests cover trimming, control characters, UTF-8 and field splitting,
 * with malformed or invisible characters written as raw bytes. Failing rows of the tables are told
 * apart by the input or expected value in the message.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "common/timestamp.hpp"

namespace hz {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ParsesFractionsAndOffsets) {
  // The offset is taken off the local time: 01:00 at +01:00, and 23:00 the day before at -01:00,
  // are both the epoch, 0. Lower-case t and z, and a space in place of T, are accepted.
  struct Case {
    const char* text;
    long long unix_ns;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.5Z", 500000000},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:00:00-01:00", 0},
      {"2024-02-29T12:34:56.123456789Z", 1709210096123456789LL},
      {"2024-02-29t12:34:56.123z", 1709210096123000000LL},
      {"2024-02-29 12:34:56+00:00", 1709210096000000000LL},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->time_since_epoch().count(), c.unix_ns) << c.text;
  }
}

TEST(Rfc3339, RefusesMalformedTexts) {
  // Besides the rows explained beside them: a dot needs a digit after it, an offset needs its
  // colon, a year needs four digits, hour 24 does not exist, and nothing may follow the offset.
  const char* bad[] = {"",
                       "2024-02-30T00:00:00Z",  // no such day
                       "2024-01-01T24:00:00Z",
                       "2024-01-01T00:00:00",  // no offset
                       "2024-01-01T00:00:00.Z",
                       "2024-01-01T00:00:00+0100",
                       "2024-01-01T00:00:00Zjunk",
                       "24-01-01T00:00:00Z"};
  for (const char* b : bad) EXPECT_FALSE(parse_rfc3339(b)) << b;
}

TEST(Rfc3339, FormatsUtcWithShortestExactFraction) {
  struct Case {
    long long ns;
    // The fraction has as many digits as the value needs in steps of three: none for whole
    // seconds, then 3, 6 or 9. One nanosecond therefore takes all nine.
    const char* core;
    // Always three digits, and finer parts are cut off: .123456 becomes .123 and one nanosecond
    // becomes .000.
    const char* front;
  } cases[] = {
      {0, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00.000Z"},
      {1709210096123000000LL, "2024-02-29T12:34:56.123+00:00", "2024-02-29T12:34:56.123Z"},
      {1709210096123456000LL, "2024-02-29T12:34:56.123456+00:00", "2024-02-29T12:34:56.123Z"},
      {1709210096000000001LL, "2024-02-29T12:34:56.000000001+00:00", "2024-02-29T12:34:56.000Z"},
      {-1000000000LL, "1969-12-31T23:59:59+00:00", "1969-12-31T23:59:59.000Z"},
  };
  for (const auto& c : cases) {
    const SysTime t{nanoseconds{c.ns}};
    EXPECT_EQ(format_rfc3339(t), c.core);
    EXPECT_EQ(format_rfc3339_millis_z(t), c.front);
    // Only the full format can make this round trip for every row, since the other one drops what
    // is below a millisecond.
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t);
  }
  EXPECT_EQ(parse_rfc3339(kEpochTimestamp)->time_since_epoch().count(), 0);
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    // Some literals below are split before "abc" because a hex escape takes in every hex digit
    // that follows, and a, b and c are hex digits.
    std::string in, out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\r\v\fabc", "abc"},
      {"\xc2\xa0" "abc" "\xe3\x80\x80", "abc"},        // NBSP, ideographic space
      {"\xe2\x80\x83x y\xe2\x80\xa9", "x y"},          // em space, paragraph separator
      {"\xe2\x80\x8b" "abc", "\xe2\x80\x8b" "abc"},    // zero-width space is not White_Space
      {"é", "é"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(ControlChars, SpotsLineBreaksAndDel) {
  EXPECT_TRUE(has_control_char("a\nb"));
  // The length is given because a string made from the bare literal would end at the zero byte.
  EXPECT_TRUE(has_control_char(std::string("a\0b", 3)));
  EXPECT_TRUE(has_control_char("a\x7f"));
  // The bytes of é are both above 0x7F and must not be taken for control characters.
  EXPECT_FALSE(has_control_char("serveur-é 01"));
}

}  // namespace
}  // namespace hz

namespace hz {
namespace {

TEST(Utf8, SequenceLengthsAndLossyRepair) {
  // Each rejected byte becomes a U+FFFD of its own (EF BF BD). The cut-off sequence e2 82
  // therefore gives two of them, not one for the whole.
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"abc", true, "abc"},
      {"é€𝄞", true, "é€𝄞"},
      {"\xc0\xaf", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong "/"
      {"\xed\xa0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"a\xe2\x82", false, "a\xEF\xBF\xBD\xEF\xBF\xBD"},           // cut short
      {"\xff", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
  EXPECT_EQ(utf8_sequence_at("€", 0), 3u);
}

TEST(Utf8, EncodesEachLengthUpToTheLastCodePoint) {
  // The values sit at the edges where the length changes: 0x7F and 0x80, 0x7FF and 0x800, then
  // 0xFFFF, and 0x10FFFF as the last code point.
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7f"}, {0x80, "\xc2\x80"}, {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"}, {0x1D11E, "𝄞"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [cp, utf8] : cases) {
    // Starts with some text to show that append_utf8 adds to the string and does not replace it.
    std::string out = "x";
    append_utf8(out, cp);
    EXPECT_EQ(out, "x" + utf8) << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(SplitWhitespace, FieldsBetweenRunsOfAsciiSpace) {
  // Runs of spaces, and those at either end, give no empty fields; the line ending counts as space
  // as well.
  const auto f = split_ascii_whitespace("  ssh-ed25519\tAAAA  moi@poste \r\n");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "ssh-ed25519");
  EXPECT_EQ(f[1], "AAAA");
  EXPECT_EQ(f[2], "moi@poste");
  EXPECT_TRUE(split_ascii_whitespace(" \t ").empty());
}

}  // namespace
}  // namespace hz
