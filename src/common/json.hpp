#pragma once
// JSON in the program: the tree type every module names, and the one writer of JSON string
// literals (hand-written JSON such as the vault document, its file header and "config.json").
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hz {

using Json = nlohmann::json;

// A JSON string literal: short escapes for \b \t \n \f \r, lower-case \u00xx for the other control
// characters, quote and reverse solidus escaped, UTF-8 written as is. A byte that starts no valid
// UTF-8 sequence becomes U+FFFD, so no text can make the JSON unreadable; a format whose reader
// takes bytes as they are (the vault file header) keeps them.
enum class InvalidUtf8 { replace, keep };
void append_json_string(std::string& out, std::string_view text, InvalidUtf8 invalid = InvalidUtf8::replace);

}  // namespace hz
