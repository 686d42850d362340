#include "common/json.hpp"

#include <array>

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

}  // namespace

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
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, sizeof u);
      }
    }
  }
  out += '"';
}

}  // namespace hz
