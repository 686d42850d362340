/*
 * Reads the vault text in one forward pass, without building a tree. The shared record readers
 * drive a `TextIn`, which calls them back for each member or element, so nested records recurse
 * over one cursor, one depth count and the same scratch strings. The first fault returns false
 * through the whole chain and leaves its message in `error`. Once the payload is read, `finished`
 * must still run to refuse text after it.
 */
#include "vault/vault_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/json_values.hpp"
#include "vault/json_pull.hpp"
#include "vault/vault_json_records.hpp"

// The pull reader over the decrypted file text: records are filled straight from the bytes, and
// every fault is named with its line and column.
namespace hz {
namespace {

using namespace vault_json;

using Number = JsonNumber;

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return describe_unsigned(n.u);
    case Number::Signed: return describe_signed(n.i);
    case Number::Float: return describe_float(n.f);
  }
  return {};
}

// Bounds the recursion, and so the stack, for hostile or broken nesting: 128 open containers are
// accepted, the next one fails.
constexpr int kMaxDepth = 128;

// Good for one document: a failed read leaves the cursor and `depth_` where they stopped.
class TextIn : private JsonPull {
 public:
  explicit TextIn(std::string_view text) : JsonPull(text) {}

  using JsonPull::error;
  using JsonPull::skip_ws;

  bool finished() {
    skip_ws();
    if (p_ != end_) return fail_peek("trailing characters");
    return true;
  }

  // Uses the position saved after the key, since the cursor has moved past the colon by now. It
  // must be called before a nested object overwrites that position.
  bool duplicate(std::string_view key) { return fail_at(key_end_, quoted_message("duplicate field", key)); }
  // Called after the closing brace, so the position is the end of the incomplete object.
  bool missing(std::string_view key) { return fail_consumed(quoted_message("missing field", key)); }
  bool skip() { return skip_value(); }

  // The callback must consume exactly one value, because a comma or brace is expected right after
  // it.
  template <class F>
  bool object(std::string_view expected, F&& member) {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '{') return invalid_type(expected);
    if (++depth_ > kMaxDepth) return fail_consumed("recursion limit exceeded");
    ++p_;
    skip_ws();
    // The loop insists on a key, so an empty object has to be handled first.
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
      key_end_ = offset();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ != ':') return fail_peek("expected `:`");
      ++p_;
      // The key may lie in `key_scratch_`, which a nested object reuses, so a callback must finish
      // with it before reading one.
      if (!member(key, *this)) return false;
      skip_ws();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        // Without this test the next round would report a missing key instead of the stray comma.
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
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '[') return invalid_type(expected);
    if (++depth_ > kMaxDepth) return fail_consumed("recursion limit exceeded");
    ++p_;
    skip_ws();
    // Tested here so that the message speaks of a list; the element reader would speak of a value.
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

  // Anything but null is left under the cursor for the next reader. The first letter decides, as
  // no other JSON value starts with n. At the end of the text this succeeds and the next reader
  // reports it.
  bool take_null(bool& is_null) {
    skip_ws();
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

  bool read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (*p_ != '-' && !is_digit(*p_)) return invalid_type(type);
    // Fast path: a short run of digits.
    const char* q = p_;
    std::uint64_t v = 0;
    int n = 0;
    // Eighteen digits stay below 2^64, so `v` cannot overflow.
    while (q != end_ && is_digit(*q) && n < 18) {
      v = v * 10 + static_cast<std::uint64_t>(*q - '0');
      ++q;
      ++n;
    }
    // `3389,` ends here with v = 3389. A minus sign, a leading zero as in `007`, a fraction, an
    // exponent or a longer run goes to `number`, which starts afresh because `p_` has not moved.
    if (n > 0 && (n == 1 || *p_ != '0') &&
        (q == end_ || (!is_digit(*q) && *q != '.' && *q != 'e' && *q != 'E'))) {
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
      // A float is refused as the wrong type, even if its value is whole.
      case Number::Float: break;
    }
    return fail_consumed(invalid_type_text(describe(num), type));
  }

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
      if (*p_ == '}') return fail_peek("expected value");
      return invalid_type("variant identifier");
    }
    ++p_;
    if (!string_body(scratch_)) return false;
    // Checked before the colon, so an unknown name is reported ahead of faults that follow it.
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
    // Exactly one member is allowed: {"ssh": null, "rdp": null} fails at the comma.
    if (*p_ != '}') return fail_consumed("expected value");
    ++p_;
    return true;
  }

 private:
  template <class E, class Lookup>
  bool variant(std::string_view accepted, Lookup lookup, E& out) {
    auto v = lookup(std::string_view(scratch_));
    if (!v) return fail_consumed(unknown_variant_text(scratch_, accepted));
    out = *v;
    return true;
  }

  // Names the value under the cursor in an "invalid type" message; scalars are consumed first.
  bool invalid_type(std::string_view expected) {
    JsonFound kind;
    Number num;
    // If the value is itself malformed, that error stands instead of the type message.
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

  // Skipped values are still checked for syntax and depth, but repeated keys inside them are
  // accepted, as no mask is kept. The empty `expected` texts are not used, because the bracket has
  // already been seen.
  bool skip_value() {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    switch (*p_) {
      case '{':
        return object("", [](std::string_view, TextIn& in) { return in.skip_value(); });
      case '[':
        return array("", [](TextIn& in) { return in.skip_value(); });
      case '"':
        ++p_;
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
  // Separate from `scratch_`, so that reading a scalar cannot overwrite a key still in use; the
  // usage map stores its key after reading the number.
  std::string key_scratch_;
  std::string scratch_;
};

}  // namespace

// The order matters: `finished` looks at what is left once the payload has been consumed. On
// failure the partly filled payload is discarded.
Result<VaultPayload> read_vault_payload(std::string_view json_text) {
  TextIn in(json_text);
  VaultPayload payload;
  if (!rd(in, payload) || !in.finished()) return make_error(in.error());
  return payload;
}

}  // namespace hz
