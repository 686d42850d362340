// Cursor, positions and token lexing shared by the vault's JSON pull readers (document and file header).
// Messages keep serde_json's wording: "<what> at line L column C".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hz {

struct JsonNumber {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Where the two readers have always answered differently; each keeps the messages its files already get.
struct JsonDialect {
  // Malformed UTF-8 in a string fails with "invalid unicode code point"; otherwise bytes pass as they are.
  bool check_utf8 = true;
  // A lone \uDC00-\uDFFF fails with "lone leading surrogate in hex escape" instead of "invalid unicode code point".
  bool trailing_surrogate_as_lone_leading = false;
  // A minus sign at the end of the text fails with "invalid number" instead of "EOF while parsing a value".
  bool minus_at_end_as_invalid_number = false;
};

// Bytes that may stand in a JSON string as they are (no quote, reverse solidus, control or
// non-ASCII byte, which all need a closer look).
constexpr std::array<bool, 256> make_json_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
inline constexpr std::array<bool, 256> kJsonPlain = make_json_plain_table();

// A value found where another kind was wanted; scalars are consumed, containers are not.
enum class JsonFound { Null, True, False, String, Sequence, Map, Number };

class JsonPull {
 public:
  explicit JsonPull(std::string_view text, JsonDialect dialect = {})
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), dialect_(dialect) {}

  // The message of the last failure, position included.
  const std::string& error() const { return error_; }

 protected:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Each returns false so that callers can write `return fail_peek(...)`.
  bool fail_at(std::size_t index, std::string msg);
  bool fail_consumed(std::string msg) { return fail_at(offset(), std::move(msg)); }
  // At the byte under the cursor, as serde_json counts it (one past, clamped to the end).
  bool fail_peek(std::string msg);

  // The cursor is on the first letter, already looked at by the caller.
  bool ident(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p_ == end_) return fail_peek("EOF while parsing a value");
      if (*p_++ != word[i]) return fail_consumed("expected ident");
    }
    return true;
  }

  // The cursor is on '-' or a digit.
  bool number(JsonNumber& out) { return lex_number(out, true); }
  // The same grammar without a value: a skipped member may hold a number no double can (1e400).
  bool skip_number() {
    JsonNumber ignored;
    return lex_number(ignored, false);
  }

  // After the opening quote; leaves the cursor after the closing one.
  bool string_body(std::string& out) {
    out.clear();
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && kJsonPlain[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail_peek("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (!non_ascii(out)) return false;
    }
  }

  // After the opening quote: a key without escapes is viewed in place, any other is decoded into `scratch`.
  bool key_body(std::string_view& key, std::string& scratch) {
    const char* start = p_;
    while (p_ != end_ && kJsonPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ != end_ && *p_ == '"') {
      key = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    p_ = start;
    if (!string_body(scratch)) return false;
    key = scratch;
    return true;
  }

  // The cursor is on the first byte of a value; a string's text goes to `text`, a number to `num`.
  // Fails with "expected value" when no value starts there.
  bool found(JsonFound& kind, std::string& text, JsonNumber& num);

  const char* begin_;
  const char* p_;
  const char* end_;

 private:
  bool lex_number(JsonNumber& out, bool with_value);
  bool escape(std::string& out);
  bool non_ascii(std::string& out);
  bool hex4(std::uint32_t& out);

  JsonDialect dialect_;
  std::string error_;
};

}  // namespace hz
