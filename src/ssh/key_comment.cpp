#include "ssh/key_comment.hpp"

#include "common/text.hpp"

namespace hz {

std::string sanitize_key_comment(std::string_view comment) {
  std::string out;
  std::size_t i = 0;
  for (int count = 0; i < comment.size() && count < 64; ++count) {
    const std::size_t n = utf8_sequence_at(comment, i);
    const char c = comment[i];
    const bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '@' || c == '.' || c == '_' || c == '+' || c == '-');
    out.push_back(keep ? c : '_');
    i += n ? n : 1;  // an ill-formed byte counts as one character
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

}  // namespace hz
