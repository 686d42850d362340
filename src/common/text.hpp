#pragma once
#include <string>
#include <string_view>

namespace hz {

// Trims Unicode White_Space characters (UTF-8) from both ends.
std::string_view trim_unicode(std::string_view s);
bool has_control_char(std::string_view s);
// Valid UTF-8 as is; each ill-formed sequence becomes U+FFFD (paths are bytes on this system).
std::string utf8_lossy(std::string_view s);

}  // namespace hz
