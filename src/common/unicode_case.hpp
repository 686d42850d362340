#pragma once
// Unicode case mapping through ICU, so names sort the same whatever their script.
#include <string>
#include <string_view>

namespace hz {

// The full lower-case form of UTF-8 text (root locale: "ẞ" to "ß", "İ" to "i̇", final sigma);
// ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace hz
