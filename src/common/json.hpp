#pragma once
// JSON in the program: the tree type every module names, the one writer of JSON string literals
// (hand-written JSON such as the vault document, its file header and "config.json"), and a check of
// a whole JSON text that finds its outermost members without building a tree.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hz {

using Json = nlohmann::json;

// A JSON string literal: short escapes for \b \t \n \f \r, lower-case \u00xx for the other control
// characters, quote and reverse solidus escaped, UTF-8 written as is. A byte that starts no valid
// UTF-8 sequence becomes U+FFFD, so no text can make the JSON unreadable; a format whose reader
// takes bytes as they are (the vault file header) keeps them.
enum class InvalidUtf8 { replace, keep };
void append_json_string(std::string& out, std::string_view text, InvalidUtf8 invalid = InvalidUtf8::replace);

// A member of a JSON object text: its key, decoded, and its value as written (no whitespace around).
struct JsonMember {
  std::string key;
  std::string_view value;
};

struct JsonTextScan {
  // The text is one JSON value exactly as Json::parse accepts it (the same grammar, UTF-8 and
  // surrogate rules, numbers that a double cannot hold refused, no depth limit).
  bool valid = false;
  // ...and that value is an object, whose members follow in text order, repeats included (a reader
  // that follows Json::parse takes the last).
  bool object = false;
  std::vector<JsonMember> members;
};
// One pass, no tree: the views point into `text`.
JsonTextScan scan_json_text(std::string_view text);

}  // namespace hz
