/*
 * Builds the wording of error messages in plain strings, with no state kept between calls.
 * describe_json_value picks a phrase by the stored type of a JSON value and hands numbers and
 * strings to the other describe functions, which rest on append_u64, append_i64 and format_float.
 * Such a phrase can serve as the found part of invalid_type_text or invalid_value_text, which
 * insert both parts as given, without escaping.
 */
#include "common/json_values.hpp"

#include <charconv>
#include <cstdlib>

namespace hz {

// The largest value has 20 digits, so 24 bytes hold it. to_chars writes no terminator, hence the
// append up to r.ptr.
void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest round-trip digits, laid out as ryu's pretty printer does: "22.0", "1.5", "1e300".
std::string format_float(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent reads like "+01" or "-05"; atoi accepts either sign.
  int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point
  // For 22.0, digits is "22" and exp10 is 1, so kk is 2 and k is 0. For 1.5, kk is 1 and k is -1:
  // the point falls inside the digits.
  const int k = kk - length;
  // 1e15 has kk 16 and is written out in full with ".0"; 1e16 has kk 17 and takes the exponent
  // form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk -4, so four zeros precede the 1; 0.000001 has kk -5 and becomes "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_float(double v) { return "floating point `" + format_float(v) + "`"; }

std::string describe_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  // Read as unsigned, UTF-8 bytes from 0x80 up do not count as below 0x20 and pass through
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_unsigned(std::uint64_t v) {
  std::string s = "integer `";
  append_u64(s, v);
  s += '`';
  return s;
}

std::string describe_signed(std::int64_t v) {
  std::string s = "integer `";
  append_i64(s, v);
  s += '`';
  return s;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string quoted_message(std::string_view head, std::string_view name) {
  std::string s(head);
  s += " `";
  s += name;
  s += '`';
  return s;
}

std::string unknown_variant_text(std::string_view word, std::string_view accepted) {
  std::string s = "unknown variant `";
  s += word;
  s += "`, expected ";
  s += accepted;
  return s;
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Parsed integers without a minus sign are stored as unsigned, so values above the int64 range
    // keep their digits here.
    case Json::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
    case Json::value_t::number_integer: return describe_signed(v.get<std::int64_t>());
    case Json::value_t::number_float: return describe_float(v.get<double>());
    case Json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "null";
}

}  // namespace hz
