// The check of a whole JSON text without a tree: it must take exactly what Json::parse takes (the
// bridge answers the page from it), and the members it finds must be those of the parsed tree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace hz {
namespace {

// The reference for validity. With exceptions turned off, the parser returns a discarded value for
// bad text instead of throwing.
bool parse_accepts(std::string_view text) { return !Json::parse(text, nullptr, false).is_discarded(); }

// Holds no expected outcome: the tree parser decides at run time whether the text is valid, and
// the name only labels a failure.
struct Acceptance {
  const char* name;
  std::string text;
};

// Builds balanced arrays, so a depth of 2 gives [[]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Rows containing a NUL pass their length explicitly, since a plain literal would be cut at that
// byte. Raw literals keep their backslashes, so the scanner itself meets the escapes. The number
// rows sit on both sides of the 64-bit integer limits and beyond the range of a double. The two
// rows with 100000 brackets would exhaust the stack of a scanner that called itself once per
// level.
const Acceptance kAcceptance[] = {
    {"object", R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})"},
    {"empty_object_and_array", R"({"a":{},"b":[]})"},
    {"scalar_alone", "12"},
    {"whitespace_around", " \t\r\n{ \"a\" : 1 } \n"},
    {"empty_text", ""},
    {"whitespace_only", "  "},
    {"trailing_text", R"({"a":1} x)"},
    {"two_values", "1 2"},
    {"trailing_comma_object", R"({"a":1,})"},
    {"trailing_comma_array", "[1,]"},
    {"missing_colon", R"({"a" 1})"},
    {"key_not_string", "{a:1}"},
    {"single_quotes", "{'a':1}"},
    {"comment", "{/*x*/}"},
    {"byte_order_mark", "\xEF\xBB\xBF{}"},
    {"byte_order_mark_cut", "\xEF\xBB{}"},
    {"minus_zero", "-0"},
    {"leading_zero", "01"},
    {"bare_minus", "-"},
    {"fraction_without_digits", "1."},
    {"exponent_without_digits", "1e"},
    {"plus_sign", "+1"},
    {"u64_max", "18446744073709551615"},
    {"beyond_u64_as_double", "18446744073709551616"},
    {"i64_min", "-9223372036854775808"},
    {"beyond_i64_as_double", "-9223372036854775809"},
    {"four_hundred_digits", std::string(400, '9')},
    {"exponent_overflow", "1e400"},
    {"negative_exponent_overflow", "-1.5e400"},
    {"underflow_to_zero", "1e-400"},
    {"literal_cut", "tru"},
    {"literal_wrong", "nul1"},
    {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\u0000"])"},
    {"surrogate_pair", R"(["\ud83d\ude00"])"},
    {"lone_leading_surrogate", R"(["\ud800"])"},
    {"lone_trailing_surrogate", R"(["\udc00"])"},
    {"leading_then_not_trailing", R"(["\ud800\u0041"])"},
    {"leading_then_other_escape", R"(["\ud800\n"])"},
    {"bad_escape", R"(["\x"])"},
    {"short_unicode_escape", R"(["\u12"])"},
    {"raw_control_character", "[\"a\tb\"]"},
    {"raw_delete_character", "[\"a\x7f\"]"},
    {"utf8_text", "[\"mot de passe \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]"},
    {"utf8_cut", "[\"\xC3\"]"},
    {"utf8_overlong", "[\"\xC0\xAF\"]"},
    {"utf8_encoded_surrogate", "[\"\xED\xA0\x80\"]"},
    {"utf8_beyond_unicode", "[\"\xF4\x90\x80\x80\"]"},
    {"unterminated_string", R"(["abc)"},
    {"unclosed_object", R"({"a":1)"},
    {"unclosed_array", "[1"},
    {"wrong_closer", "[1}"},
    {"nul_byte_ends_the_text", std::string("[1]\0", 4)},
    {"nul_byte_then_text", std::string("[1] \0x", 6)},
    {"nul_byte_inside", std::string("[1\0]", 4)},
    {"nul_byte_in_string", std::string("[\"a\0\"]", 6)},
    {"deep_nesting", nested(100000)},
    {"deep_nesting_unclosed", std::string(100000, '[')},
};

TEST(JsonTextScan, AcceptsExactlyWhatTheTreeParserAccepts) {
  for (const auto& c : kAcceptance) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_json_text(c.text).valid, parse_accepts(c.text));
  }
}

// Random damage to texts of the kind the page sends, compared with the tree parser each time.
TEST(JsonTextScan, AgreesWithTheTreeParserOnDamagedTexts) {
  const std::string seeds[] = {
      R"({"t":"invoke","id":7,"cmd":"save_vault","args":{"payload":{"meta":{"name":"V\u00e9","createdAt":"c"},"connections":[{"port":22,"tags":["a"],"x":-1.5e3}]},"baseRevision":0}})",
      R"([{"a":"\ud83d\ude00 \"q\" \\"},[],{},null,true,false,0,-0.0,1E+2,"\u0000"])",
  };
  // Holds JSON punctuation, escape letters, digits and loose pieces of multi-byte characters, so
  // an edit can break the UTF-8 as well as the grammar. The modulo below leaves out the literal's
  // closing NUL.
  const char alphabet[] = "{}[]\",:\\u0123456789abcdefnrtlsE+-. \t\n\xC3\xA9\xED\xA0\x80\xF0\x9F";
  // A fixed seed with plain modulo gives the same texts on every run and platform, so a failure
  // can be repeated.
  std::mt19937 rng(20260101);
  int valid = 0, invalid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Stops once the text is empty, because the modulo by its size would divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      // Replaces, inserts or deletes one byte; with one to three edits many texts stay close to
      // valid, where the two parsers are most likely to differ.
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1);
      }
    }
    const bool accepted = parse_accepts(text);
    ASSERT_EQ(scan_json_text(text).valid, accepted) << text;
    (accepted ? valid : invalid) += 1;
  }
  // Both outcomes were exercised.
  EXPECT_GT(valid, 100);
  // Without enough of both outcomes, a scanner that gave the same verdict every time could agree
  // by luck of the input.
  EXPECT_GT(invalid, 100);
}

TEST(JsonTextScan, FindsTheOutermostMembersAsWritten) {
  const std::string text = R"( { "t" : "invoke", "a\u0072gs" :{"payload": [1, {"x":2}] } ,"t":"close_channel","n":null} )";
  const JsonTextScan scan = scan_json_text(text);
  ASSERT_TRUE(scan.valid);
  ASSERT_TRUE(scan.object);
  // The repeated "t" counts as a member of its own, and the nested "payload" and "x" are not
  // listed.
  ASSERT_EQ(scan.members.size(), 4u);
  EXPECT_EQ(scan.members[0].key, "t");
  EXPECT_EQ(scan.members[0].value, R"("invoke")");
  // The key is decoded; the value is the text as written, without the space around it.
  EXPECT_EQ(scan.members[1].key, "args");
  // The space before the closing brace belongs to the value and is kept; the one after it is
  // dropped.
  EXPECT_EQ(scan.members[1].value, R"({"payload": [1, {"x":2}] })");
  // A repeat stays in its place; the tree keeps the last one.
  EXPECT_EQ(scan.members[2].key, "t");
  // The scan keeps the quotes in a value, so it is parsed before the comparison; both sides give
  // close_channel.
  EXPECT_EQ(Json::parse(scan.members[2].value), Json::parse(text)["t"]);
  EXPECT_EQ(scan.members[3].value, "null");
}

TEST(JsonTextScan, ReportsAValueThatIsNoObject) {
  for (const char* text : {"[1,2]", R"("text")", "3", "null"}) {
    const JsonTextScan scan = scan_json_text(text);
    EXPECT_TRUE(scan.valid) << text;
    EXPECT_FALSE(scan.object) << text;
    EXPECT_TRUE(scan.members.empty()) << text;
  }
  // An empty object also has no members, so callers must look at the object flag and not at the
  // list to tell it from an array or a scalar.
  const JsonTextScan empty = scan_json_text("{}");
  EXPECT_TRUE(empty.object);
  EXPECT_TRUE(empty.members.empty());
  // The text opens an object and completes one member before it is cut off, yet the flag stays
  // false: it is set only for a whole valid object.
  EXPECT_FALSE(scan_json_text(R"({"a":1,)").object);
}

}  // namespace
}  // namespace hz
