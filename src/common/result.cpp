/*
 * Builds user-facing message texts by plain concatenation; wrap leaves the lower error untouched
 * and returns a new one.
 */
#include "common/result.hpp"

namespace hz {

Error wrap(std::string_view context, const Error& lower) {
  std::string m(context);
  m += " : ";
  m += lower.message;
  return Error{std::move(m)};
}

std::string guillemets(std::string_view name) {
  std::string s = "«";
  s += name;
  s += "»";
  return s;
}

}  // namespace hz
