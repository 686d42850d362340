/*
 * Converts vault records to compact JSON text and back, reading either from file text or from a
 * parsed nlohmann tree. The rd templates hold the record rules once and run over TextIn or TreeIn,
 * which offer the same methods; a read that fails returns false up the whole call chain and leaves
 * its message in the input object. For a record, the position of a key in its table is also its
 * bit in the seen mask and picks the member to fill. Writers append to a caller's string, and
 * trees are made by parsing that text, so there is one output format to maintain.
 */
#include "vault/vault_json.hpp"

#include "vault/json_pull.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace hz {
namespace {

// ---------------------------------------------------------------------------------------------
// How a found value is named in "invalid type" messages (the wording users already know from
// serde_json, which earlier versions of this program used).

void append_u64(std::string& out, std::uint64_t v) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room here or in append_i64.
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
  // Scientific form separates digits from exponent, which lets the layout be chosen below. For
  // 22.0 it gives 2.2e+01, hence digits 22 and exponent 1.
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
  int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  // kk counts the digits before the decimal point and k the zeros to add after the known digits.
  // For 120.0 the digits are 12 and the exponent 2, so kk is 3 and k is 1.
  const int kk = exp10 + 1;  // position of the decimal point
  const int k = kk - length;
  // Whole numbers with up to 16 digits: 120.0 is written as 12, one zero and the suffix. 1e15 has
  // kk 16 and is still spelled out, while 1e16 goes to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1.5 has digits 15 and kk 1, so one digit goes before the
    // point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small numbers keep the plain form down to kk -4: 0.001 has kk -2 and gets two zeros after
    // the point, while 1e-6 has kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point, and no point at all when it is the only digit: 1e300 rather than
    // 1.0e300.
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

// For a value of the right type but out of range, such as 256 where a u8 is wanted;
// invalid_type_text is for a value of another type.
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

using Number = JsonNumber;

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return describe_unsigned(n.u);
    case Number::Signed: return describe_signed(n.i);
    case Number::Float: return describe_float(n.f);
  }
  return {};
}

// Counts objects and arrays open at once, whether they belong to a record or to a skipped value;
// the 129th is refused. This bounds the recursion that nested input can cause.
constexpr int kMaxDepth = 128;

// ---------------------------------------------------------------------------------------------
// Pull reader over the file text: records are filled straight from the bytes.

class TextIn : private JsonPull {
 public:
  // No dialect is passed, so JsonPull's default rules apply. The text is not copied by this class:
  // it must outlive the reader.
  explicit TextIn(std::string_view text) : JsonPull(text) {}

  using JsonPull::error;
  using JsonPull::skip_ws;

  // To be called once the top-level value has been read. Without it, text following a complete
  // payload would go unnoticed.
  bool finished() {
    skip_ws();
    if (p_ != end_) return fail_peek("trailing characters");
    return true;
  }

  // Reports at the end of the repeated key, although the colon has been consumed by then. key_end_
  // is overwritten by the keys of nested objects, so the check has to come before the member's
  // value is read.
  bool duplicate(std::string_view key) { return fail_at(key_end_, quoted_message("duplicate field", key)); }
  bool missing(std::string_view key) { return fail_consumed(quoted_message("missing field", key)); }
  bool skip() { return skip_value(); }

  template <class F>
  bool object(std::string_view expected, F&& member) {
    // Calls member once for each key, with the cursor just after the colon; member must consume
    // exactly one value, or the comma test below fails. The key may be backed by key_scratch_,
    // which keys inside the value reuse, so it should be examined before a nested object is read.
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '{') return invalid_type(expected);
    // On failure depth_ is not restored, which is harmless because an error ends the whole read.
    if (++depth_ > kMaxDepth) return fail_consumed("recursion limit exceeded");
    ++p_;
    skip_ws();
    // An empty object is accepted only here. The loop can then treat a closing brace after a comma
    // as a fault.
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ != '"') return fail_peek("key must be a string");
      ++p_;
      std::string_view key;
      if (!key_body(key, key_scratch_)) return false;
      skip_ws();
      // Taken after the white space and before the colon, for use by duplicate.
      key_end_ = offset();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ != ':') return fail_peek("expected `:`");
      ++p_;
      // The same reader is handed on, since text has a single cursor. TreeIn passes a child
      // instead, so callbacks must read from their argument and not from the outer input.
      if (!member(key, *this)) return false;
      skip_ws();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        // A comma must be followed by another member: {"a":1,} stops here instead of being
        // reported as a bad key on the next turn.
        if (p_ != end_ && *p_ == '}') return fail_peek("trailing comma");
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      return fail_peek("expected `,` or `}`");
    }
  }

  template <class F>
  bool array(std::string_view expected, F&& element) {
    // Counterpart of object: element must consume one value per call, and the opening bracket
    // counts toward the same depth limit.
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '[') return invalid_type(expected);
    if (++depth_ > kMaxDepth) return fail_consumed("recursion limit exceeded");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!element(*this)) return false;
      skip_ws();
      if (p_ == end_) return fail_peek("EOF while parsing a list");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return fail_peek("trailing comma");
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        --depth_;
        return true;
      }
      return fail_peek("expected `,` or `]`");
    }
  }

  bool take_null(bool& is_null) {
    skip_ws();
    // Any other start leaves the cursor in place for the real read. At end of text is_null is
    // false too, so the reader called next reports the missing value. A word that begins with n
    // but is not null fails in ident.
    is_null = p_ != end_ && *p_ == 'n';
    return !is_null || ident("null");
  }

  bool read_string(std::string& out) {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '"') return invalid_type("a string");
    ++p_;
    return string_body(out);
  }

  bool read_bool(bool& out) {
    skip_ws();
    // One letter decides which word is expected, so a misspelt word starting with t or f is
    // reported by ident and not as a wrong type.
    if (p_ != end_ && *p_ == 't') {
      out = true;
      return ident("true");
    }
    if (p_ != end_ && *p_ == 'f') {
      out = false;
      return ident("false");
    }
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    return invalid_type("a boolean");
  }

  // Reads an integer from 0 to max; type is only the name used in messages. out is left alone on
  // failure.
  bool read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '-' && !is_digit(*p_)) return invalid_type(type);
    // Fast path: a short run of digits.
    const char* q = p_;
    std::uint64_t v = 0;
    int n = 0;
    // Stopping at 18 digits keeps v below 10^18, so the 64-bit sum cannot overflow. A longer run
    // leaves a digit at q and is turned away by the next test.
    while (q != end_ && is_digit(*q) && n < 18) {
      v = v * 10 + static_cast<std::uint64_t>(*q - '0');
      ++q;
      ++n;
    }
    // Taken only for a complete plain integer. 443 followed by a comma qualifies; 07 does not,
    // because of its leading zero, nor do 4.5, 4e2 or a negative number. Those go to the full
    // number parser, which starts again from p_.
    if (n > 0 && (n == 1 || *p_ != '0') &&
        (q == end_ || (!is_digit(*q) && *q != '.' && *q != 'e' && *q != 'E'))) {
      // The cursor moves before the range test so that an out-of-range error is placed after the
      // number.
      p_ = q;
      if (v > max) return fail_consumed(invalid_value_text(describe_unsigned(v), type));
      out = v;
      return true;
    }
    Number num;
    if (!number(num)) return false;
    switch (num.kind) {
      case Number::Unsigned:
        if (num.u > max) return fail_consumed(invalid_value_text(describe(num), type));
        out = num.u;
        return true;
      case Number::Signed:
        if (num.i < 0) return fail_consumed(invalid_value_text(describe(num), type));
        out = static_cast<std::uint64_t>(num.i);
        return true;
      // A float is refused even when its value is whole: 12.0 is reported as an invalid type, not
      // converted to 12.
      case Number::Float: break;
    }
    return fail_consumed(invalid_type_text(describe(num), type));
  }

  // Accepts the bare word or an object with that word as its single key and null as its value.
  // lookup turns the word into the enum value or into nothing, while accepted only feeds the error
  // text.
  template <class E, class Lookup>
  bool read_enum(std::string_view accepted, Lookup lookup, E& out) {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ == '"') {
      ++p_;
      if (!string_body(scratch_)) return false;
      return variant(accepted, lookup, out);
    }
    if (*p_ != '{') return invalid_type("string or map");
    // {"ssh": null} names the same value as "ssh".
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing an object");
    if (*p_ != '"') {
      // An empty object has no key to describe, so it gets its own message; another kind of key is
      // named in an invalid type message.
      if (*p_ == '}') return fail_peek("expected value");
      return invalid_type("variant identifier");
    }
    ++p_;
    if (!string_body(scratch_)) return false;
    // The word is checked before the rest of the object, so an unknown variant is reported ahead
    // of a bad value after it. TreeIn keeps the same order.
    if (!variant(accepted, lookup, out)) return false;
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing an object");
    if (*p_ != ':') return fail_peek("expected `:`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != 'n') return invalid_type("unit");
    if (!ident("null")) return false;
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing an object");
    // A second key is refused here, since a comma is not the closing brace.
    if (*p_ != '}') return fail_consumed("expected value");
    ++p_;
    return true;
  }

 private:
  template <class E, class Lookup>
  bool variant(std::string_view accepted, Lookup lookup, E& out) {
    // Expects the decoded word in scratch_, left there by string_body just before.
    auto v = lookup(std::string_view(scratch_));
    if (!v) return fail_consumed(unknown_variant_text(scratch_, accepted));
    out = *v;
    return true;
  }

  // Names the value under the cursor in an "invalid type" message; scalars are consumed first.
  bool invalid_type(std::string_view expected) {
    JsonFound kind;
    Number num;
    // found can fail on a malformed value; its own error then stands and no type message is built.
    if (!found(kind, scratch_, num)) return false;
    std::string what;
    switch (kind) {
      case JsonFound::Null: what = "null"; break;
      case JsonFound::True: what = "boolean `true`"; break;
      case JsonFound::False: what = "boolean `false`"; break;
      case JsonFound::String: what = describe_string(scratch_); break;
      case JsonFound::Sequence: what = "sequence"; break;
      case JsonFound::Map: what = "map"; break;
      case JsonFound::Number: what = describe(num); break;
    }
    return fail_consumed(invalid_type_text(what, expected));
  }

  // Checks the value as JSON and keeps nothing of it. An unknown member is therefore accepted on
  // reading but is absent when the vault is written again.
  bool skip_value() {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    switch (*p_) {
      case '{':
        // The first character already matches, so the expected text cannot be used and stays
        // empty. Going through object and array applies the depth limit to skipped values;
        // repeated keys inside them are not looked for.
        return object("", [](std::string_view, TextIn& in) { return in.skip_value(); });
      case '[':
        return array("", [](TextIn& in) { return in.skip_value(); });
      case '"':
        ++p_;
        // The string is decoded rather than jumped over, so a bad escape is an error even in a
        // member nobody uses.
        return string_body(scratch_);
      case 'n': return ident("null");
      case 't': return ident("true");
      case 'f': return ident("false");
      default:
        if (*p_ == '-' || is_digit(*p_)) return skip_number();
        return fail_peek("expected value");
    }
  }

  int depth_ = 0;
  std::size_t key_end_ = 0;
  // Kept apart from scratch_, so that reading a string, an enum or a wrongly typed value does not
  // overwrite the key in use.
  std::string key_scratch_;
  std::string scratch_;
};

// ---------------------------------------------------------------------------------------------
// Reader over an already parsed tree: same rules and messages, no positions, unique keys.

std::string describe(const nlohmann::json& v) {
  // Gives tree values the same names as the text reader gives to parsed ones. Binary has no JSON
  // text form and can occur only in a tree built by code.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return describe_signed(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
    case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "null";
}

// A view on one node: it owns neither the node nor the message, so both must outlive it. Children
// made for members and elements share the same error string, which lets the outermost caller see
// the message of the deepest failure.
class TreeIn {
 public:
  TreeIn(const nlohmann::json& value, std::string& error) : v_(&value), error_(&error) {}

  bool duplicate(std::string_view key) { return fail(quoted_message("duplicate field", key)); }
  bool missing(std::string_view key) { return fail(quoted_message("missing field", key)); }
  // Nothing to consume: the value was parsed along with the rest of the tree.
  bool skip() { return true; }

  template <class F>
  bool object(std::string_view expected, F&& member) {
    if (!v_->is_object()) return invalid_type(expected);
    // An nlohmann::json object is sorted by key, so when several members are wrong, the one
    // reported is the first by name and may differ from the one TextIn finds first in the text.
    for (auto it = v_->cbegin(); it != v_->cend(); ++it) {
      TreeIn child(it.value(), *error_);
      if (!member(std::string_view(it.key()), child)) return false;
    }
    return true;
  }

  template <class F>
  bool array(std::string_view expected, F&& element) {
    if (!v_->is_array()) return invalid_type(expected);
    for (const auto& e : *v_) {
      TreeIn child(e, *error_);
      if (!element(child)) return false;
    }
    return true;
  }

  bool take_null(bool& is_null) {
    is_null = v_->is_null();
    return true;
  }

  bool read_string(std::string& out) {
    if (!v_->is_string()) return invalid_type("a string");
    out = v_->get_ref<const std::string&>();
    return true;
  }

  bool read_bool(bool& out) {
    if (!v_->is_boolean()) return invalid_type("a boolean");
    out = v_->get<bool>();
    return true;
  }

  bool read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) {
    // Tested first because is_number_integer is also true for unsigned values. The signed branch
    // serves numbers that code put in the tree as signed integers.
    if (v_->is_number_unsigned()) {
      out = v_->get<std::uint64_t>();
    } else if (v_->is_number_integer()) {
      const auto i = v_->get<std::int64_t>();
      if (i < 0) return fail(invalid_value_text(describe_signed(i), type));
      out = static_cast<std::uint64_t>(i);
    } else {
      return invalid_type(type);
    }
    // out already holds the value when this fails, so callers must not use it after a false
    // result; the rd overloads read into a local for this.
    if (out > max) return fail(invalid_value_text(describe_unsigned(out), type));
    return true;
  }

  template <class E, class Lookup>
  bool read_enum(std::string_view accepted, Lookup lookup, E& out) {
    const std::string* word = nullptr;
    const nlohmann::json* unit = nullptr;
    if (v_->is_string()) {
      word = &v_->get_ref<const std::string&>();
    } else if (v_->is_object()) {
      // Only the form {"ssh": null} is allowed. This test also guards the cbegin calls below,
      // which need at least one member.
      if (v_->size() != 1) return fail(invalid_value_text("map", "map with a single key"));
      word = &v_->cbegin().key();
      unit = &v_->cbegin().value();
    } else {
      return invalid_type("string or map");
    }
    auto v = lookup(std::string_view(*word));
    if (!v) return fail(unknown_variant_text(*word, accepted));
    // Checked after the lookup, as in TextIn, so an unknown word wins over a bad value.
    if (unit && !unit->is_null()) return fail(invalid_type_text(describe(*unit), "unit"));
    out = *v;
    return true;
  }

 private:
  bool fail(std::string msg) {
    *error_ = std::move(msg);
    return false;
  }
  bool invalid_type(std::string_view expected) { return fail(invalid_type_text(describe(*v_), expected)); }

  const nlohmann::json* v_;
  std::string* error_;
};

// ---------------------------------------------------------------------------------------------
// Record readers, written once for both inputs.

template <std::size_t N>
using Keys = std::array<std::string_view, N>;

// Gives the index used as bit number and as switch case, or -1 for a key the record does not know.
// The comparison is exact, including case.
template <std::size_t N>
int key_index(const Keys<N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <class In>
bool mark(In& in, std::uint32_t& seen, int i, std::string_view key) {
  // The shift needs i below 32, which caps a record at 32 keys; the largest table here has 25.
  // Index 3 sets bit value 8, and meeting it again means a repeated key.
  const std::uint32_t bit = 1u << i;
  if (seen & bit) return in.duplicate(key);
  seen |= bit;
  return true;
}

template <class In, std::size_t N>
bool require(In& in, std::uint32_t seen, std::uint32_t required, const Keys<N>& keys) {
  // Leaves the bits that are required but were not seen. A VaultMeta holding only name has seen 1
  // and required 7, so 6 remains, and the lowest set bit names createdAt. The order is that of the
  // table, not of the text.
  const std::uint32_t absent = required & ~seen;
  if (absent == 0) return true;
  for (std::size_t i = 0; i < N; ++i) {
    if (absent & (1u << i)) return in.missing(keys[i]);
  }
  return true;
}

// Builds the required mask from key indexes: 0, 1 and 2 give 7, while 0 and 3 give 9.
constexpr std::uint32_t bits(std::initializer_list<int> list) {
  std::uint32_t m = 0;
  for (int i : list) m |= 1u << i;
  return m;
}

template <class In> bool rd(In& in, VaultMeta& v);
template <class In> bool rd(In& in, Folder& v);
template <class In> bool rd(In& in, DisplaySettings& v);
template <class In> bool rd(In& in, Redirections& v);
template <class In> bool rd(In& in, Connection& v);
template <class In> bool rd(In& in, SyncConfig& v);
template <class In> bool rd(In& in, NetboxConfig& v);
template <class In> bool rd(In& in, VaultSettings& v);
template <class In> bool rd(In& in, Tombstone& v);
template <class In> bool rd(In& in, HistoryEntry& v);
template <class In> bool rd(In& in, CommandHistory& v);
template <class In> bool rd(In& in, Snippet& v);
template <class In> bool rd(In& in, VaultSshKey& v);
template <class In> bool rd(In& in, VaultPayload& v);

template <class In>
bool rd(In& in, std::string& v) {
  return in.read_string(v);
}

template <class In>
bool rd(In& in, SecretString& v) {
  // The plain text passes through this local string, which is wiped whether or not the read
  // succeeded.
  std::string text;
  const bool ok = in.read_string(text);
  if (ok) v = SecretString(std::string_view(text));
  secure_wipe(text.data(), text.size());
  return ok;
}

template <class In>
bool rd(In& in, bool& v) {
  return in.read_bool(v);
}

template <class In>
bool rd(In& in, std::uint32_t& v) {
  std::uint64_t x = 0;
  // Read in 64 bits with the target's maximum, so the cast that follows cannot lose digits.
  if (!in.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32", x)) return false;
  v = static_cast<std::uint32_t>(x);
  return true;
}

template <class In>
bool rd(In& in, std::uint8_t& v) {
  std::uint64_t x = 0;
  // Same method with a maximum of 255: 256 is reported as an invalid value, expected u8.
  if (!in.read_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8", x)) return false;
  v = static_cast<std::uint8_t>(x);
  return true;
}

template <class In>
bool rd(In& in, ConnectionProtocol& v) {
  // The list of words is only message text, separate from the lookup function. A new variant has
  // to be added to both, and the same holds for the two enums below.
  return in.read_enum("one of `rdp`, `ssh`, `serial`", protocol_from_text, v);
}
template <class In>
bool rd(In& in, ConnectionOs& v) {
  return in.read_enum("one of `windows`, `linux`, `auto`, `custom`", os_from_text, v);
}
template <class In>
bool rd(In& in, RdpSecurityMode& v) {
  return in.read_enum("one of `auto`, `nla`, `tls`", rdp_security_from_text, v);
}

// Null stands for no value.
template <class In, class T>
bool rd(In& in, std::optional<T>& v) {
  bool is_null = false;
  // take_null consumes only a null, so when there is something else the value is still unread for
  // the inner rd. An absent key never gets here and leaves the member as it was constructed.
  if (!in.take_null(is_null)) return false;
  if (is_null) {
    v.reset();
    return true;
  }
  if (!v) v.emplace();
  return rd(in, *v);
}

template <class In, class T>
bool rd(In& in, std::vector<T>& v) {
  // Elements are read in place at the back, so a failure leaves a partly filled last element; the
  // public readers drop the whole result in that case. Null is not accepted for a list.
  v.clear();
  return in.array("a sequence", [&](In& element) {
    v.emplace_back();
    return rd(element, v.back());
  });
}

// Not a record: a repeated device id keeps the later value.
template <class In>
bool rd(In& in, UsageByDevice& m) {
  // Keys are data here, so there is no table, no seen mask and no duplicate error. Null is refused
  // both for the map and for a count.
  m.clear();
  return in.object("a map", [&](std::string_view key, In& value) {
    std::uint32_t n = 0;
    if (!rd(value, n)) return false;
    // The key is used after the value has been read, which works because reading a number does not
    // touch key_scratch_. A value type containing objects would need the key copied first.
    m.insert_or_assign(std::string(key), n);
    return true;
  });
}

// Pattern for the records that follow: an entry's position is its index in the switch and in the
// list given to bits, so a new key belongs at the end, with a matching case. The last entry is
// handled by default, which must then move to the new one.
constexpr Keys<3> kMetaKeys{"name", "createdAt", "modifiedAt"};
template <class In>
bool rd(In& in, VaultMeta& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultMeta",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kMetaKeys, key);
                     // Unknown keys leave before mark, so they may even be repeated without an
                     // error.
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.name);
                       case 1: return rd(f, v.created_at);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2}), kMetaKeys);
}

// Only id and name are required. parentId may be null or absent, although write_folder always
// emits it.
constexpr Keys<5> kFolderKeys{"id", "name", "parentId", "color", "modifiedAt"};
template <class In>
bool rd(In& in, Folder& v) {
  std::uint32_t seen = 0;
  return in.object("struct Folder",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kFolderKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.parent_id);
                       case 3: return rd(f, v.color);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1}), kFolderKeys);
}

// resolution and colorDepth are required; the custom sizes and fps may be left out, as
// write_display does when they hold no value.
constexpr Keys<5> kDisplayKeys{"resolution", "customWidth", "customHeight", "colorDepth", "fps"};
template <class In>
bool rd(In& in, DisplaySettings& v) {
  std::uint32_t seen = 0;
  return in.object("struct DisplaySettings",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kDisplayKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.resolution);
                       case 1: return rd(f, v.custom_width);
                       case 2: return rd(f, v.custom_height);
                       case 3: return rd(f, v.color_depth);
                       default: return rd(f, v.fps);
                     }
                   }) &&
         require(in, seen, bits({0, 3}), kDisplayKeys);
}

// The three switches are required and drivePath is not.
constexpr Keys<4> kRedirectionKeys{"clipboard", "printers", "drives", "drivePath"};
template <class In>
bool rd(In& in, Redirections& v) {
  std::uint32_t seen = 0;
  return in.object("struct Redirections",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kRedirectionKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.clipboard);
                       case 1: return rd(f, v.printers);
                       case 2: return rd(f, v.drives);
                       default: return rd(f, v.drive_path);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2}), kRedirectionKeys);
}

// Ten keys are required: id, name, host, port, protocol, username, password, os, createdAt and
// modifiedAt. The writer also emits folderId, tags, display, redirections and notes each time, but
// a text lacking them is still read and leaves those members at their defaults.
constexpr Keys<25> kConnectionKeys{
    "id",        "name",        "host",         "port",          "protocol",
    "username",  "password",    "authMethod",   "keyPath",       "keyId",
    "folderId",  "tags",        "os",           "display",       "redirections",
    "notes",     "createdAt",   "modifiedAt",   "rdpSecurity",   "usageCount",
    "lastUsedAt", "usageByDevice", "terminalTheme", "osIcon",    "osDetected"};
template <class In>
bool rd(In& in, Connection& v) {
  std::uint32_t seen = 0;
  return in.object("struct Connection",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kConnectionKeys, key);
                     if (i < 0) return f.skip();
                     // Bits up to 24 are in use, which leaves room for seven more keys in the
                     // 32-bit mask.
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.host);
                       case 3: return rd(f, v.port);
                       case 4: return rd(f, v.protocol);
                       case 5: return rd(f, v.username);
                       case 6: return rd(f, v.password);
                       case 7: return rd(f, v.auth_method);
                       case 8: return rd(f, v.key_path);
                       case 9: return rd(f, v.key_id);
                       case 10: return rd(f, v.folder_id);
                       case 11: return rd(f, v.tags);
                       case 12: return rd(f, v.os);
                       case 13: return rd(f, v.display);
                       case 14: return rd(f, v.redirections);
                       case 15: return rd(f, v.notes);
                       case 16: return rd(f, v.created_at);
                       case 17: return rd(f, v.modified_at);
                       case 18: return rd(f, v.rdp_security);
                       case 19: return rd(f, v.usage_count);
                       case 20: return rd(f, v.last_used_at);
                       case 21: return rd(f, v.usage_by_device);
                       case 22: return rd(f, v.terminal_theme);
                       case 23: return rd(f, v.os_icon);
                       default: return rd(f, v.os_detected);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2, 3, 4, 5, 6, 12, 16, 17}), kConnectionKeys);
}

// enabled, url and password are required once the object is present; username and vaultId may be
// absent.
constexpr Keys<5> kSyncKeys{"enabled", "url", "username", "vaultId", "password"};
template <class In>
bool rd(In& in, SyncConfig& v) {
  std::uint32_t seen = 0;
  return in.object("struct SyncConfig",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kSyncKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.enabled);
                       case 1: return rd(f, v.url);
                       case 2: return rd(f, v.username);
                       case 3: return rd(f, v.vault_id);
                       default: return rd(f, v.password);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 4}), kSyncKeys);
}

// Only url and token are required. Without insecureTls or tag, the members keep the values they
// were constructed with.
constexpr Keys<4> kNetboxKeys{"url", "token", "tag", "insecureTls"};
template <class In>
bool rd(In& in, NetboxConfig& v) {
  std::uint32_t seen = 0;
  return in.object("struct NetboxConfig",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kNetboxKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.url);
                       case 1: return rd(f, v.token);
                       case 2: return rd(f, v.tag);
                       default: return rd(f, v.insecure_tls);
                     }
                   }) &&
         require(in, seen, bits({0, 1}), kNetboxKeys);
}

// autoLockMinutes and theme are required if a settings object is present at all. sync and netbox
// are optional records: null clears them, and an object is checked by their own rules above.
constexpr Keys<8> kSettingsKeys{"autoLockMinutes", "theme",         "sync",             "autoReconnect",
                                "connectionSort",  "terminalTheme", "terminalFontSize", "netbox"};
template <class In>
bool rd(In& in, VaultSettings& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultSettings",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kSettingsKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.auto_lock_minutes);
                       case 1: return rd(f, v.theme);
                       case 2: return rd(f, v.sync);
                       case 3: return rd(f, v.auto_reconnect);
                       case 4: return rd(f, v.connection_sort);
                       case 5: return rd(f, v.terminal_theme);
                       case 6: return rd(f, v.terminal_font_size);
                       default: return rd(f, v.netbox);
                     }
                   }) &&
         require(in, seen, bits({0, 1}), kSettingsKeys);
}

// Both keys are required, so a deletion without its time is refused.
constexpr Keys<2> kTombstoneKeys{"id", "deletedAt"};
template <class In>
bool rd(In& in, Tombstone& v) {
  std::uint32_t seen = 0;
  return in.object("struct Tombstone",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kTombstoneKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     // With two keys the choice is a simple test, and any index other than 0 is
                     // the second key.
                     return i == 0 ? rd(f, v.id) : rd(f, v.deleted_at);
                   }) &&
         require(in, seen, bits({0, 1}), kTombstoneKeys);
}

// command and at are both required. The record serves the entries and the removed list of a
// history alike.
constexpr Keys<2> kEntryKeys{"command", "at"};
template <class In>
bool rd(In& in, HistoryEntry& v) {
  std::uint32_t seen = 0;
  return in.object("struct HistoryEntry",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kEntryKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     return i == 0 ? rd(f, v.command) : rd(f, v.at);
                   }) &&
         require(in, seen, bits({0, 1}), kEntryKeys);
}

// connectionId alone is required. write_history leaves out removed when empty and clearedAt when
// unset, so their absence is normal.
constexpr Keys<4> kHistoryKeys{"connectionId", "entries", "removed", "clearedAt"};
template <class In>
bool rd(In& in, CommandHistory& v) {
  std::uint32_t seen = 0;
  return in.object("struct CommandHistory",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kHistoryKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.connection_id);
                       case 1: return rd(f, v.entries);
                       case 2: return rd(f, v.removed);
                       default: return rd(f, v.cleared_at);
                     }
                   }) &&
         require(in, seen, bits({0}), kHistoryKeys);
}

// All five keys are required, so one missing date makes the whole payload fail.
constexpr Keys<5> kSnippetKeys{"id", "name", "command", "createdAt", "modifiedAt"};
template <class In>
bool rd(In& in, Snippet& v) {
  std::uint32_t seen = 0;
  return in.object("struct Snippet",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kSnippetKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.command);
                       case 3: return rd(f, v.created_at);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2, 3, 4}), kSnippetKeys);
}

// Only comment and privateKey may be missing. write_key omits an empty private key, so a record
// without that member has to remain readable.
constexpr Keys<9> kKeyKeys{"id",      "name",       "algorithm", "publicKey", "fingerprint",
                           "comment", "privateKey", "createdAt", "modifiedAt"};
template <class In>
bool rd(In& in, VaultSshKey& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultSshKey",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kKeyKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.algorithm);
                       case 3: return rd(f, v.public_key);
                       case 4: return rd(f, v.fingerprint);
                       case 5: return rd(f, v.comment);
                       case 6: return rd(f, v.private_key);
                       case 7: return rd(f, v.created_at);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2, 3, 4, 7, 8}), kKeyKeys);
}

// Only meta is required. A payload without settings keeps a default VaultSettings, but one with an
// empty settings object fails, because that record has required keys of its own.
constexpr Keys<8> kPayloadKeys{"meta",    "folders",  "connections", "settings",
                               "deleted", "snippets", "history",     "sshKeys"};
template <class In>
bool rd(In& in, VaultPayload& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultPayload",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kPayloadKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.meta);
                       case 1: return rd(f, v.folders);
                       case 2: return rd(f, v.connections);
                       case 3: return rd(f, v.settings);
                       case 4: return rd(f, v.deleted);
                       case 5: return rd(f, v.snippets);
                       case 6: return rd(f, v.history);
                       default: return rd(f, v.ssh_keys);
                     }
                   }) &&
         require(in, seen, bits({0}), kPayloadKeys);
}

template <class T>
Result<T> from_tree(const nlohmann::json& value) {
  // Declared before the reader, which keeps a pointer to it. out is dropped on failure, so a
  // half-filled record never reaches the caller.
  std::string error;
  TreeIn in(value, error);
  T out;
  if (!rd(in, out)) return make_error(std::move(error));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Compact writer.

// Control characters, quote and reverse solidus are escaped; non-ASCII bytes are checked so that
// a text that is not UTF-8 can never make the vault unreadable.
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  // Flagged to stop the fast copy, not to be escaped: append_json_string checks the sequence and
  // copies a valid one unchanged.
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kEscape = make_escape_table();

template <std::size_t N>
void lit(std::string& out, const char (&s)[N]) {
  // N counts the literal's terminating NUL, which must not reach the output. The length is known
  // at compile time, so this is meant for literals only and nothing is escaped.
  out.append(s, N - 1);
}

void str(std::string& out, std::string_view s) { append_json_string(out, s); }

void u32(std::string& out, std::uint32_t v) { append_u64(out, v); }

void boolean(std::string& out, bool v) {
  if (v) {
    lit(out, "true");
  } else {
    lit(out, "false");
  }
}

template <std::size_t N>
void opt_str(std::string& out, const char (&key)[N], const std::optional<std::string>& v) {
  // An empty optional writes nothing, not null. The key text carries its own leading comma and
  // colon, so this cannot write the first member of an object.
  if (!v) return;
  lit(out, key);
  str(out, *v);
}

template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F&& write) {
  out += '[';
  // Commas go before every item but the first, so an empty list gives [] and there is never a
  // trailing comma, which the reader would refuse.
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

void write_meta(std::string& out, const VaultMeta& m) {
  lit(out, "{\"name\":");
  str(out, m.name);
  lit(out, ",\"createdAt\":");
  str(out, m.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, m.modified_at);
  out += '}';
}

void write_folder(std::string& out, const Folder& f) {
  lit(out, "{\"id\":");
  str(out, f.id);
  lit(out, ",\"name\":");
  str(out, f.name);
  // Written even without a parent, as null, unlike color and modifiedAt, which are left out. The
  // optional reader turns null back into no value.
  lit(out, ",\"parentId\":");
  if (f.parent_id) {
    str(out, *f.parent_id);
  } else {
    lit(out, "null");
  }
  opt_str(out, ",\"color\":", f.color);
  opt_str(out, ",\"modifiedAt\":", f.modified_at);
  out += '}';
}

void write_display(std::string& out, const DisplaySettings& d) {
  lit(out, "{\"resolution\":");
  str(out, d.resolution);
  // Tests whether a value is present, not whether it is non-zero: a stored width of 0 is written
  // and read back as 0.
  if (d.custom_width) {
    lit(out, ",\"customWidth\":");
    u32(out, *d.custom_width);
  }
  if (d.custom_height) {
    lit(out, ",\"customHeight\":");
    u32(out, *d.custom_height);
  }
  lit(out, ",\"colorDepth\":");
  u32(out, d.color_depth);
  if (d.fps) {
    lit(out, ",\"fps\":");
    u32(out, *d.fps);
  }
  out += '}';
}

void write_redirections(std::string& out, const Redirections& r) {
  lit(out, "{\"clipboard\":");
  boolean(out, r.clipboard);
  lit(out, ",\"printers\":");
  boolean(out, r.printers);
  lit(out, ",\"drives\":");
  boolean(out, r.drives);
  // A path that is present but empty is written as an empty string, so it stays distinct from no
  // path at all.
  opt_str(out, ",\"drivePath\":", r.drive_path);
  out += '}';
}

void write_connection(std::string& out, const Connection& c) {
  lit(out, "{\"id\":");
  str(out, c.id);
  lit(out, ",\"name\":");
  str(out, c.name);
  lit(out, ",\"host\":");
  str(out, c.host);
  lit(out, ",\"port\":");
  u32(out, c.port);
  // The quotes around the enum word are part of the literals before and after it. The word is not
  // escaped, so to_text must return plain words that protocol_from_text accepts; os and
  // rdpSecurity rely on the same.
  lit(out, ",\"protocol\":\"");
  out += to_text(c.protocol);
  lit(out, "\",\"username\":");
  str(out, c.username);
  lit(out, ",\"password\":");
  // From here on the output holds the password in plain text, so whoever owns the string has to
  // wipe it.
  str(out, c.password.view());
  opt_str(out, ",\"authMethod\":", c.auth_method);
  opt_str(out, ",\"keyPath\":", c.key_path);
  opt_str(out, ",\"keyId\":", c.key_id);
  lit(out, ",\"folderId\":");
  if (c.folder_id) {
    str(out, *c.folder_id);
  } else {
    lit(out, "null");
  }
  lit(out, ",\"tags\":");
  list(out, c.tags, [](std::string& o, const std::string& t) { str(o, t); });
  lit(out, ",\"os\":\"");
  out += to_text(c.os);
  lit(out, "\",\"display\":");
  write_display(out, c.display);
  lit(out, ",\"redirections\":");
  write_redirections(out, c.redirections);
  lit(out, ",\"notes\":");
  str(out, c.notes);
  lit(out, ",\"createdAt\":");
  str(out, c.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, c.modified_at);
  if (c.rdp_security) {
    lit(out, ",\"rdpSecurity\":\"");
    out += to_text(*c.rdp_security);
    out += '"';
  }
  if (c.usage_count) {
    lit(out, ",\"usageCount\":");
    u32(out, *c.usage_count);
  }
  opt_str(out, ",\"lastUsedAt\":", c.last_used_at);
  // An empty map is omitted rather than written as {}. Device ids are arbitrary text and go
  // through str, so a quote in one is escaped.
  if (!c.usage_by_device.empty()) {
    lit(out, ",\"usageByDevice\":{");
    bool first = true;
    for (const auto& [device, count] : c.usage_by_device) {
      if (!first) out += ',';
      first = false;
      str(out, device);
      out += ':';
      u32(out, count);
    }
    out += '}';
  }
  opt_str(out, ",\"terminalTheme\":", c.terminal_theme);
  opt_str(out, ",\"osIcon\":", c.os_icon);
  opt_str(out, ",\"osDetected\":", c.os_detected);
  out += '}';
}

void write_settings(std::string& out, const VaultSettings& s) {
  lit(out, "{\"autoLockMinutes\":");
  u32(out, s.auto_lock_minutes);
  lit(out, ",\"theme\":");
  str(out, s.theme);
  // When the record is present, all five members are written, including username and vaultId,
  // which the reader could do without. The password goes out in plain text, as does the netbox
  // token below.
  if (s.sync) {
    lit(out, ",\"sync\":{\"enabled\":");
    boolean(out, s.sync->enabled);
    lit(out, ",\"url\":");
    str(out, s.sync->url);
    lit(out, ",\"username\":");
    str(out, s.sync->username);
    lit(out, ",\"vaultId\":");
    str(out, s.sync->vault_id);
    lit(out, ",\"password\":");
    str(out, s.sync->password.view());
    out += '}';
  }
  // An explicit false is written and survives a round trip; only an unset value is omitted.
  if (s.auto_reconnect) {
    lit(out, ",\"autoReconnect\":");
    boolean(out, *s.auto_reconnect);
  }
  opt_str(out, ",\"connectionSort\":", s.connection_sort);
  opt_str(out, ",\"terminalTheme\":", s.terminal_theme);
  if (s.terminal_font_size) {
    lit(out, ",\"terminalFontSize\":");
    u32(out, *s.terminal_font_size);
  }
  if (s.netbox) {
    lit(out, ",\"netbox\":{\"url\":");
    str(out, s.netbox->url);
    lit(out, ",\"token\":");
    str(out, s.netbox->token.view());
    lit(out, ",\"tag\":");
    str(out, s.netbox->tag);
    lit(out, ",\"insecureTls\":");
    boolean(out, s.netbox->insecure_tls);
    out += '}';
  }
  out += '}';
}

void write_entry(std::string& out, const HistoryEntry& e) {
  lit(out, "{\"command\":");
  str(out, e.command);
  lit(out, ",\"at\":");
  str(out, e.at);
  out += '}';
}

void write_history(std::string& out, const CommandHistory& h) {
  lit(out, "{\"connectionId\":");
  str(out, h.connection_id);
  // An empty entries list is still written as [], whereas an empty removed list is left out.
  lit(out, ",\"entries\":");
  list(out, h.entries, write_entry);
  if (!h.removed.empty()) {
    lit(out, ",\"removed\":");
    list(out, h.removed, write_entry);
  }
  opt_str(out, ",\"clearedAt\":", h.cleared_at);
  out += '}';
}

void write_tombstone(std::string& out, const Tombstone& t) {
  lit(out, "{\"id\":");
  str(out, t.id);
  lit(out, ",\"deletedAt\":");
  str(out, t.deleted_at);
  out += '}';
}

void write_snippet(std::string& out, const Snippet& s) {
  lit(out, "{\"id\":");
  str(out, s.id);
  lit(out, ",\"name\":");
  str(out, s.name);
  lit(out, ",\"command\":");
  str(out, s.command);
  lit(out, ",\"createdAt\":");
  str(out, s.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, s.modified_at);
  out += '}';
}

void write_key(std::string& out, const VaultSshKey& k) {
  lit(out, "{\"id\":");
  str(out, k.id);
  lit(out, ",\"name\":");
  str(out, k.name);
  lit(out, ",\"algorithm\":");
  str(out, k.algorithm);
  lit(out, ",\"publicKey\":");
  str(out, k.public_key);
  lit(out, ",\"fingerprint\":");
  str(out, k.fingerprint);
  lit(out, ",\"comment\":");
  str(out, k.comment);
  // An empty key is omitted, not written as an empty string. SshKey readers therefore see no
  // privateKey member, which the required mask allows.
  if (!k.private_key.empty()) {
    lit(out, ",\"privateKey\":");
    str(out, k.private_key.view());
  }
  lit(out, ",\"createdAt\":");
  str(out, k.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, k.modified_at);
  out += '}';
}

// The first five members are always written, even when their lists are empty; snippets, history
// and sshKeys appear only with content. Of these names the reader insists on meta alone, so either
// shape reads back.
void write_payload(std::string& out, const VaultPayload& p) {
  lit(out, "{\"meta\":");
  write_meta(out, p.meta);
  lit(out, ",\"folders\":");
  list(out, p.folders, write_folder);
  lit(out, ",\"connections\":");
  list(out, p.connections, write_connection);
  lit(out, ",\"settings\":");
  write_settings(out, p.settings);
  lit(out, ",\"deleted\":");
  list(out, p.deleted, write_tombstone);
  if (!p.snippets.empty()) {
    lit(out, ",\"snippets\":");
    list(out, p.snippets, write_snippet);
  }
  if (!p.history.empty()) {
    lit(out, ",\"history\":");
    list(out, p.history, write_history);
  }
  if (!p.ssh_keys.empty()) {
    lit(out, ",\"sshKeys\":");
    list(out, p.ssh_keys, write_key);
  }
  out += '}';
}

// The text holds passwords and keys: wiped once the tree is built.
nlohmann::json text_to_tree(std::string text) {
  // nlohmann throws on malformed text, including bad UTF-8. The input comes from the writers
  // above, whose string function replaces invalid bytes. Callers move their text in, so the buffer
  // wiped next is the one they filled.
  nlohmann::json tree = nlohmann::json::parse(text);
  secure_wipe(text.data(), text.size());
  return tree;
}

}  // namespace

// Adds the quotes itself and appends without clearing out. It alternates between copying a run of
// plain bytes and handling the one byte that stopped the run: for a"b it copies a, writes \" and
// then copies b.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* const e = p + s.size();
  while (p != e) {
    const char* run = p;
    while (p != e && !kEscape[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    // The last run reached the end, so there is no byte left to examine.
    if (p == e) break;
    if (static_cast<unsigned char>(*p) >= 0x80) {
      // The length is measured against e, so a sequence cut off by the end of the text counts as
      // invalid.
      const std::size_t n = utf8_sequence_length(p, e);
      if (n == 0) {
        lit(out, "\xEF\xBF\xBD");  // U+FFFD for a byte that starts no valid sequence
        // Only one byte is skipped, so the text right after a bad byte is kept: a, 0xFF, b becomes
        // a, U+FFFD, b.
        ++p;
      } else {
        out.append(p, n);
        p += n;
      }
      continue;
    }
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': lit(out, "\\\""); break;
      case '\\': lit(out, "\\\\"); break;
      case '\b': lit(out, "\\b"); break;
      case '\t': lit(out, "\\t"); break;
      case '\n': lit(out, "\\n"); break;
      case '\f': lit(out, "\\f"); break;
      case '\r': lit(out, "\\r"); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, sizeof u);
      }
    }
  }
  out += '"';
}

Result<VaultPayload> read_vault_payload(std::string_view json_text) {
  TextIn in(json_text);
  VaultPayload payload;
  // finished is asked only after a successful read, so the first error is kept. A partly filled
  // payload is not returned.
  if (!rd(in, payload) || !in.finished()) return make_error(in.error());
  return payload;
}

Result<VaultPayload> vault_payload_from_tree(const nlohmann::json& payload) {
  return from_tree<VaultPayload>(payload);
}

Result<VaultPayload> vault_payload_from_save_args(const nlohmann::json& args) {
  // The order matters: contains is asked of an object only, and indexing a const tree with a
  // missing key is undefined in nlohmann, so the key must be known to exist before it is used
  // below.
  if (!args.is_object() || !args.contains("payload")) {
    return make_error("command save_vault missing required key payload");
  }
  auto r = vault_payload_from_tree(args["payload"]);
  // Puts the command context before the reader's message, as in: invalid args for save_vault, then
  // missing field meta. The tree reader gives no position.
  if (!r) return make_error("invalid args `payload` for command `save_vault`: " + r.message());
  return r;
}

// The returned string holds passwords and private keys in plain text; the caller has to wipe it,
// as write_vault_file does.
std::string write_vault_payload(const VaultPayload& payload) {
  std::string out;
  append_vault_payload(out, payload);
  return out;
}

// Adds to what out already contains, which lets a caller place the payload inside a larger JSON
// text. The other append functions below work the same way.
void append_vault_payload(std::string& out, const VaultPayload& payload) { write_payload(out, payload); }

nlohmann::json vault_payload_to_tree(const VaultPayload& payload) {
  // Passing through the text costs a parse but gives the tree exactly the members that the file
  // would have, including the omission of empty optional ones.
  return text_to_tree(write_vault_payload(payload));
}

Result<Connection> connection_from_tree(const nlohmann::json& value) { return from_tree<Connection>(value); }
Result<VaultSshKey> ssh_key_from_tree(const nlohmann::json& value) { return from_tree<VaultSshKey>(value); }
// The record must stand alone, so its own required keys apply: an object without autoLockMinutes
// or theme is refused, although a payload may omit settings altogether.
Result<VaultSettings> vault_settings_from_tree(const nlohmann::json& value) {
  return from_tree<VaultSettings>(value);
}

void append_connection(std::string& out, const Connection& connection) { write_connection(out, connection); }
void append_ssh_key(std::string& out, const VaultSshKey& key) { write_key(out, key); }
void append_vault_settings(std::string& out, const VaultSettings& settings) { write_settings(out, settings); }

// Built from the writer's text like the payload tree, so connection_from_tree can read the result
// back. The overloads for keys and settings follow the same path, and the tree itself still holds
// the secrets in plain text.
nlohmann::json to_tree(const Connection& connection) {
  std::string text;
  write_connection(text, connection);
  return text_to_tree(std::move(text));
}

nlohmann::json to_tree(const VaultSshKey& key) {
  std::string text;
  write_key(text, key);
  return text_to_tree(std::move(text));
}

nlohmann::json to_tree(const VaultSettings& settings) {
  std::string text;
  write_settings(text, settings);
  return text_to_tree(std::move(text));
}

}  // namespace hz
