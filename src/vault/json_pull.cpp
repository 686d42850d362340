/*
 * Turns bytes under the cursor into numbers, decoded string text and failure messages with a
 * position. found() looks at the first byte and passes control to the matching lexer;
 * string_body() comes here for escapes and non-ASCII bytes. A false return means error_ is set and
 * the cursor may stand inside a token, so callers must stop there. found() and lex_number() read
 * the current byte unchecked, so the cursor must not be at the end.
 */
#include "vault/json_pull.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_values.hpp"
#include "common/text.hpp"

namespace hz {

bool JsonPull::fail_at(std::size_t index, std::string msg) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = std::move(msg);
  error_ += " at line ";
  append_u64(error_, line);
  error_ += " column ";
  append_u64(error_, index - line_start);
  return false;
}

bool JsonPull::fail_peek(std::string msg) {
  const auto n = static_cast<std::size_t>(end_ - begin_);
  // A bad first byte is reported at column 1; at the end of a 5-byte line the index stays 5.
  return fail_at(std::min(offset() + 1, n), std::move(msg));
}

bool JsonPull::lex_number(JsonNumber& out, bool with_value) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) {
    return fail_peek(dialect_.minus_at_end_as_invalid_number ? "invalid number" : "EOF while parsing a value");
  }
  std::uint64_t mantissa = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    // A leading zero must stand alone: 0 and 0.5 pass, 01 fails.
    if (p_ != end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (is_digit(*p_)) {
    while (p_ != end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      // Tested before multiplying, so the mantissa never wraps. After 1844674407370955161 a final
      // 5 still fits, while a 6 sets overflow. The remaining digits are consumed either way.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
      } else if (!overflow) {
        mantissa = mantissa * 10 + d;
      }
      ++p_;
    }
  } else {
    return fail_peek("invalid number");
  }
  // An integer too long for 64 bits is not an error; it goes on as a float.
  bool is_float = overflow;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail_peek("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail_peek("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = JsonNumber::Unsigned;
      out.u = mantissa;
      return true;
    }
    // Negative numbers reach one further than positive ones, down to -9223372036854775808;
    // anything below that falls through to the float path.
    if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out.kind = JsonNumber::Signed;
      // Subtracting one first keeps the cast in range: 9223372036854775808 becomes the largest
      // int64, is negated and then lowered by one to the smallest.
      out.i = mantissa == 0 ? 0 : -static_cast<std::int64_t>(mantissa - 1) - 1;
      return true;
    }
  }
  if (!with_value) return true;
  // Too long for 64 bits, or a fraction or exponent: strtod needs a terminated copy.
  const std::string text(start, p_);
  const double v = std::strtod(text.c_str(), nullptr);
  // Only values too large are refused; one too small, such as 1e-400, is accepted.
  if (std::isinf(v)) return fail_consumed("number out of range");
  out.kind = JsonNumber::Float;
  out.f = v;
  return true;
}

bool JsonPull::non_ascii(std::string& out) {
  if (!dialect_.check_utf8) {
    // Takes one byte; string_body() comes back for the rest of the sequence.
    out += *p_++;
    return true;
  }
  const std::size_t len = utf8_sequence_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
  if (len == 0) return fail_peek("invalid unicode code point");
  out.append(p_, len);
  p_ += len;
  return true;
}

// Exactly four digits, in either case: 00e9 gives 14 * 16 + 9 = 233.
bool JsonPull::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail_peek("EOF while parsing a string");
    const char c = *p_++;
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail_consumed("invalid escape");
    }
    out = out * 16 + d;
  }
  return true;
}

bool JsonPull::escape(std::string& out) {
  if (p_ == end_) return fail_peek("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_consumed("invalid escape");
  }
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  // A low surrogate is valid only as the second half of a pair, which is read further down.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return fail_consumed(dialect_.trailing_surrogate_as_lone_leading ? "lone leading surrogate in hex escape"
                                                                     : "invalid unicode code point");
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
      return fail_consumed("lone leading surrogate in hex escape");
    }
    p_ += 2;
    std::uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_consumed("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

// kind is set before the token is lexed, so it counts only when the call returns true.
bool JsonPull::found(JsonFound& kind, std::string& text, JsonNumber& num) {
  switch (*p_) {
    case 'n': kind = JsonFound::Null; return ident("null");
    case 't': kind = JsonFound::True; return ident("true");
    case 'f': kind = JsonFound::False; return ident("false");
    case '"':
      kind = JsonFound::String;
      ++p_;
      return string_body(text);
    case '[': kind = JsonFound::Sequence; return true;
    case '{': kind = JsonFound::Map; return true;
    default:
      if (*p_ == '-' || is_digit(*p_)) {
        kind = JsonFound::Number;
        return number(num);
      }
      return fail_peek("expected value");
  }
}

}  // namespace hz
