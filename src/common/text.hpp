#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hz {

// Trims Unicode White_Space characters (UTF-8) from both ends.
std::string_view trim_unicode(std::string_view s);
bool has_control_char(std::string_view s);
// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is ill-formed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence_at(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Appends the UTF-8 form of one code point (callers hand a scalar value, never a surrogate).
void append_utf8(std::string& out, char32_t cp);
// Valid UTF-8 as is; each ill-formed sequence becomes U+FFFD (paths are bytes on this system).
std::string utf8_lossy(std::string_view s);
// Fields separated by runs of ASCII white space (space, tab, CR, LF, FF, VT).
std::vector<std::string_view> split_ascii_whitespace(std::string_view s);
// Fields separated by runs of Unicode White_Space characters (UTF-8); an ill-formed byte is no space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

}  // namespace hz
