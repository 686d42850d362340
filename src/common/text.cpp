/*
 * Trims, splits, checks and repairs UTF-8 held in byte strings. A lenient decoder yields a code
 * point for whatever bytes it meets and serves the white-space tests; the strict utf8_sequence_at
 * carries validation, lossy conversion and the stepping of the Unicode splitter. Trimming and
 * splitting return views into the input, so the caller's buffer must outlive them.
 */
#include "common/text.hpp"

#include <cstdint>

namespace hz {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the code point starting at s[i]; returns its length (1 for a stray byte).
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A
  // continuation byte such as 0x80 fits no pattern and gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xfffd;
    return 1;
  }
  // Keeps the payload bits of the lead byte. For E2 80 83 the mask is 0x0f, so cp goes from 2 to
  // 0x80 to 0x2003, an em space.
  cp = n == 1 ? b : b & (0xff >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return n;
}

// Start offset of the code point ending at s[end-1].
std::size_t start_before(std::string_view s, std::size_t end) {
  // Needs end > 0. Goes back over at most three continuation bytes, as many as a four-byte
  // sequence can have.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::uint32_t cp;
    const std::size_t n = decode_at(s, b, cp);
    if (!is_white_space(cp)) break;
    b += n;
  }
  // Text made only of white space was consumed above, so b equals e here and the result is empty.
  std::size_t e = s.size();
  while (e > b) {
    const std::size_t st = start_before(s, e);
    std::uint32_t cp;
    decode_at(s, st, cp);
    if (!is_white_space(cp)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

bool has_control_char(std::string_view s) {
  // Unsigned, or bytes from 0x80 up could compare as negative and pass for control characters. Tab
  // and line feed do count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::size_t utf8_sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and F5 upwards lies past U+10FFFF, so the lead byte
  // alone rules them out. Other bad ranges need the decoded value below.
  const std::size_t n = (b >= 0xc2 && b <= 0xdf) ? 2 : (b >> 4) == 14 ? 3 : (b >= 0xf0 && b <= 0xf4) ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  std::uint32_t cp = b & (0xff >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  // E0 80 80 decodes to 0, below 0x800 and so overlong; ED A0 80 decodes to 0xD800, a surrogate.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
    return 0;
  return n;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 (0x20AC >> 12 is 2), then 82 and AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_at(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moving one byte lets a good character right after the damage survive: E2 82 41 becomes two
      // U+FFFD and then "A". Each bad byte grows to three, so the output can exceed the reserved
      // size.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string_view> split_ascii_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ws(s[j])) ++j;
    // The two positions are equal only after trailing white space; the test keeps empty fields
    // out.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  // Length of the white space at s[i], 0 when s[i] starts anything else.
  auto space_at = [&](std::size_t i) -> std::size_t {
    // The strict check must come first: decode_at does not test continuation bytes, and would read
    // C2 20 as 0xA0, a space.
    const std::size_t n = utf8_sequence_at(s, i);
    if (n == 0) return 0;
    std::uint32_t cp;
    decode_at(s, i, cp);
    return is_white_space(cp) ? n : 0;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const std::size_t n = space_at(i);
      if (n == 0) break;
      i += n;
    }
    std::size_t j = i;
    while (j < s.size() && space_at(j) == 0) {
      const std::size_t n = utf8_sequence_at(s, j);
      // An ill-formed byte belongs to the field; without the step of 1 the loop would never end.
      j += n ? n : 1;
    }
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace hz
