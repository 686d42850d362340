#pragma once
// Unicode case mapping and character classes through ICU, so names sort and clean the same whatever
// their script.
#include <string>
#include <string_view>

namespace hz {

// The full lower-case form of UTF-8 text (root locale: "ẞ" to "ß", "İ" to "i̇", final sigma);
// ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view utf8);

// The code points of UTF-8 text (ill-formed bytes become U+FFFD) and back.
std::u32string utf8_code_points(std::string_view utf8);
std::string utf8_from_code_points(std::u32string_view points);

// A letter or digit of any script: Unicode Alphabetic, or a number (Nd, Nl, No).
bool unicode_alphabetic_or_numeric(char32_t c);
// Unicode White_Space.
bool unicode_white_space(char32_t c);

}  // namespace hz
