#pragma once
// How a JSON value is named in the "invalid type" and "invalid value" messages of the readers that
// fill records (the wording users already know from serde_json, which earlier versions of this
// program used): "string \"x\"", "integer `7`", "floating point `1.5`", "map", "sequence".
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace hz {

void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// Shortest round-trip digits, laid out as ryu's pretty printer does: "22.0", "1.5", "1e300".
std::string format_float(double v);

std::string describe_float(double v);
std::string describe_string(std::string_view s);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_json_value(const Json& v);

// "invalid type: <found>, expected <expected>" and its "invalid value" twin.
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
// "<head> `<name>`", as in "missing field `id`".
std::string quoted_message(std::string_view head, std::string_view name);
std::string unknown_variant_text(std::string_view word, std::string_view accepted);

}  // namespace hz
