#pragma once
// The comment of a key as it may travel in key files and in the server scripts: at most 64
// characters of [A-Za-z0-9@._+-], anything else "_", no "_" at either end (possibly empty).
#include <string>
#include <string_view>

namespace hz {

std::string sanitize_key_comment(std::string_view comment);

}  // namespace hz
