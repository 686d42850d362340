/*
 * Checks JSON text without building a tree, and writes strings as JSON. scan_json_text runs a
 * TextScanner once over the input: run drives the cursor p_, and its helpers each move it past one
 * token or return false, which ends the scan. When the top level is an object, run also records
 * each member's decoded key with the raw text of its value. append_json_string goes the other way,
 * copying runs of ordinary bytes whole and stopping only at those that need escaping or a UTF-8
 * check.
 */
#include "common/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "common/text.hpp"

namespace hz {
namespace {

// Control characters, quote and reverse solidus are escaped; non-ASCII bytes are checked so that
// a text that is not UTF-8 can never make the JSON unreadable.
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kEscape = make_escape_table();

// Bytes that stand in a JSON string as they are.
constexpr std::array<bool, 256> make_plain_table() {
  // The exact complement of kEscape. string() stops at bytes from 0x80 up to check them as UTF-8,
  // and at control characters to refuse them.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

// Json::parse reads numbers as the "C" locale writes them, whatever the process's locale.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Json::parse's acceptance, kept by one loop and a stack of open containers (a page can nest deeper
// than any call stack).
class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Each turn of the outer loop reads the start of one value. A non-empty container is pushed and
  // the loop continues with its first element; a scalar or an empty container leaves the switch as
  // a complete value for the inner loop. On false, out may already hold members, which
  // scan_json_text discards.
  bool run(JsonTextScan& out) {
    // Json::parse passes over a byte order mark at the very start.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    std::vector<char> open;
    bool top_object = false;
    const char* member_start = nullptr;
    std::string key;
    for (;;) {
      ws();
      if (p_ == end_) return false;
      // Only a value directly inside the top-level object moves member_start; deeper ones leave it
      // alone. In {"a":[1,2]} it stays on the "[" while 1 and 2 are read.
      const bool top_member = top_object && open.size() == 1;
      if (top_member) member_start = p_;
      switch (*p_) {
        case '{':
          if (open.empty()) top_object = true;
          ++p_;
          ws();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            break;
          }
          open.push_back('{');
          // The key is decoded only for members of the top-level object; nested keys are checked
          // and dropped.
          if (!member_key(top_object && open.size() == 1 ? &key : nullptr)) return false;
          continue;
        case '[':
          ++p_;
          ws();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            break;
          }
          open.push_back('[');
          continue;
        case '"':
          ++p_;
          if (!string(nullptr)) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (*p_ != '-' && !is_digit(*p_)) return false;
          if (!number()) return false;
      }
      // A value is complete: close the containers it completes, up to the next value.
      for (;;) {
        if (open.empty()) {
          ws();
          // Json::parse ends its input at a NUL byte (the end of a C string).
          if (p_ != end_ && *p_ != '\0') return false;
          out.valid = true;
          out.object = top_object;
          return true;
        }
        if (top_object && open.size() == 1) {
          // Reached again when a nested container closes and leaves one open level, so {"a":[1,2]}
          // records a with [1,2]. The slice has no white space around it, since p_ still stands
          // right after the value. A repeated key adds another entry.
          out.members.push_back({std::move(key), std::string_view(member_start, static_cast<std::size_t>(p_ - member_start))});
          // string() appends to the key, and a moved-from string has no defined content, so it
          // must be emptied before the next member.
          key.clear();
        }
        ws();
        if (p_ == end_) return false;
        const char c = *p_++;
        if (c == ',') {
          if (open.back() == '{') {
            ws();
            if (!member_key(top_object && open.size() == 1 ? &key : nullptr)) return false;
          }
          // Back to the outer loop, which demands a value: in [1,] the "]" starts none and is
          // refused. In an object member_key has already refused a "}" after the comma.
          break;
        }
        if (c != (open.back() == '{' ? '}' : ']')) return false;
        // The container just closed is itself a complete value, so the loop goes round again for
        // its parent.
        open.pop_back();
      }
    }
  }

 private:
  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // Expects p_ on the opening quote, white space already skipped, and leaves it just after the
  // colon.
  bool member_key(std::string* out) {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    if (!string(out)) return false;
    ws();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // What follows the word is not looked at here: in "truex" the x is refused by run, being neither
  // a comma, a closing bracket nor the end.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // After the opening quote; decodes into `out` when given.
  bool string(std::string* out) {
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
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
      // A raw control character, NUL included, must be escaped inside a string. What remains past
      // this line is 0x80 or above.
      if (c < 0x20) return false;
      const std::size_t n = utf8_sequence_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
      if (n == 0) return false;
      if (out) out->append(p_, n);
      p_ += n;
    }
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return false;
      const char c = *p_++;
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      // For 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
      v = v * 16 + d;
    }
    return true;
  }

  bool escape(std::string* out) {
    if (p_ == end_) return false;
    char plain = 0;
    switch (*p_++) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    // Zero can stand for the "u" case because none of the short escapes decodes to NUL.
    if (plain != 0) {
      if (out) *out += plain;
      return true;
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    // A low surrogate with no high one before it names no character; a high one must be followed
    // at once by an escaped low one.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
    return true;
  }

  // Json::parse keeps an integer that 64 bits hold and reads anything else as a double, refusing
  // one that no double holds (1e400, or 400 digits).
  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    // After a leading zero no more digits are taken, so in 01 the 1 is left for run to refuse.
    if (*p_ == '0') {
      ++p_;
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    if (!is_float) {
      // At most 18 characters, sign included, stay below 10^18 and so fit 64 bits without a
      // conversion.
      if (p_ - start <= 18) return true;
      std::from_chars_result r;
      if (negative) {
        std::int64_t v;
        r = std::from_chars(start, p_, v);
      } else {
        std::uint64_t v;
        r = std::from_chars(start, p_, v);
      }
      // Out of range is not yet an error: 18446744073709551616, one past the unsigned maximum,
      // goes on to the double test.
      if (r.ec == std::errc() && r.ptr == p_) return true;
    }
    // strtod_l needs a terminated string, which the slice is not. Only infinity is refused; a
    // value too small, such as 1e-400, passes.
    const std::string copy(start, p_);
    return !std::isinf(strtod_l(copy.c_str(), nullptr, c_locale()));
  }

  const char* p_;
  const char* end_;
};

}  // namespace

JsonTextScan scan_json_text(std::string_view text) {
  JsonTextScan out;
  TextScanner scanner(text);
  if (!scanner.run(out)) return JsonTextScan{};
  return out;
}

// Adds to what out already holds, surrounding quotes included. s may contain NUL bytes, which come
// out as six-character escapes.
void append_json_string(std::string& out, std::string_view s, InvalidUtf8 invalid) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* const e = p + s.size();
  while (p != e) {
    const char* run = p;
    while (p != e && !kEscape[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == e) break;
    if (static_cast<unsigned char>(*p) >= 0x80) {
      const std::size_t n = utf8_sequence_at(std::string_view(p, static_cast<std::size_t>(e - p)), 0);
      if (n == 0) {
        // Bad bytes are handled one at a time, so two in a row give two U+FFFD. Without replace
        // the byte is kept, and the output is then not valid UTF-8 either.
        if (invalid == InvalidUtf8::replace) out.append("\xEF\xBF\xBD", 3);  // U+FFFD
        else out += *p;
        ++p;
      } else {
        out.append(p, n);
        p += n;
      }
      continue;
    }
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default: {
        // Only control characters below 0x20 get here, hence the fixed 00: for 0x1F the last two
        // digits are 1 and f.
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, sizeof u);
      }
    }
  }
  out += '"';
}

}  // namespace hz
