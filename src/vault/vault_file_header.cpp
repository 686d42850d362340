// The JSON header of the vault file: a strict reader whose messages carry the position of the fault,
// and the compact writer.
#include <array>
#include <charconv>

#include "common/encoding.hpp"
#include "common/json.hpp"
#include "vault/json_pull.hpp"
#include "vault/vault_file.hpp"

namespace hz {
namespace {

// Compared with the depth argument of skip_value before the value is looked at, so a scalar counts
// as a level too. Under an unknown top-level key, a number inside 128 nested arrays passes and one
// inside 129 is refused.
constexpr int kMaxDepth = 128;

// Header files have always got a few faults named in other words than documents (see JsonDialect). The object
// walk stays here for the same reason: the end-of-text messages after a comma or an opening bracket, the place
// of a duplicate key (before the colon) and where the depth limit strikes are not the document reader's.
constexpr JsonDialect kHeaderDialect{.check_utf8 = false,
                                     .trailing_surrogate_as_lone_leading = true,
                                     .minus_at_end_as_invalid_number = true};

class HeaderReader : private JsonPull {
 public:
  explicit HeaderReader(std::string_view s) : JsonPull(s, kHeaderDialect) {}

  // Reads the single top-level object, then accepts nothing but white space after it. Keys may
  // come in any order and unknown ones are skipped. The cipher name is stored without being
  // compared with anything, so a successful parse does not mean that the cipher is supported.
  Result<VaultHeader> read() {
    VaultHeader h;
    bool have_kdf = false, have_cipher = false, have_nonce = false;
    auto st = read_struct("struct VaultHeader", [&](const std::string& key) -> Status {
      if (key == "kdf") return field_once(have_kdf, key, [&] { return read_kdf(h.kdf); });
      if (key == "cipher") return field_once(have_cipher, key, [&] { return read_string(h.cipher); });
      if (key == "nonce_b64") return field_once(have_nonce, key, [&] { return read_string(h.nonce_b64); });
      // Depth 0 also tells skip_value that the colon after the key is still unread.
      return skip_value(0);
    }, [&]() -> Status {
      // Runs after the closing brace, so the first absent field in this order is the one named,
      // whatever the order in the text: a header holding only a cipher is reported as missing kdf.
      if (!have_kdf) return err("missing field `kdf`");
      if (!have_cipher) return err("missing field `cipher`");
      if (!have_nonce) return err("missing field `nonce_b64`");
      return {};
    });
    if (!st) return st.error();
    skip_ws();
    if (!eof()) return peek_err("trailing characters").error();
    return h;
  }

 private:
  // Bridges two styles: JsonPull returns bool and keeps its error inside, while the methods here
  // pass Status values up through HZ_TRY.
  Status failed() const { return make_error(error()); }
  Status lexed(bool ok) const { return ok ? Status{} : failed(); }
  // For faults noticed once the text at fault has been read, such as a duplicate key or a number
  // out of range; peek_err serves those found at a character not yet taken.
  Status err(std::string msg) {
    fail_consumed(std::move(msg));
    return failed();
  }
  Status peek_err(std::string msg) {
    fail_peek(std::move(msg));
    return failed();
  }

  bool eof() const { return p_ == end_; }
  char peek() const { return *p_; }

  template <class Read>
  Status field_once(bool& seen, const std::string& key, Read read) {
    // Tested before the colon is read, so a repeated key is reported as a duplicate even when no
    // colon follows it.
    if (seen) return err("duplicate field `" + key + "`");
    seen = true;
    HZ_TRY(colon());
    return read();
  }

  Status colon() {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing an object");
    if (peek() != ':') return peek_err("expected `:`");
    ++p_;
    return {};
  }

  // At the opening quote.
  Status parse_string(std::string& out) {
    ++p_;
    return lexed(string_body(out));
  }

  // An object read member by member; on_key reads the colon and the value (or skips both).
  template <class OnKey, class OnEnd>
  Status read_struct(std::string_view expected, OnKey on_key, OnEnd on_end) {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing a value");
    if (peek() != '{') return invalid_type(expected);
    ++p_;
    HZ_TRY(members(on_key));
    return on_end();
  }

  // The members of an object whose '{' was just read, through its '}'; on_key gets each key.
  template <class OnKey>
  Status members(OnKey on_key) {
    bool first = true;
    for (;;) {
      skip_ws();
      if (eof()) return peek_err("EOF while parsing an object");
      if (peek() == '}') {
        ++p_;
        return {};
      }
      if (!first) {
        if (peek() != ',') return peek_err("expected `,` or `}`");
        ++p_;
        // End of text right after a comma is named as a missing value, while after the opening
        // brace or a finished member it is named as an unfinished object.
        skip_ws();
        if (eof()) return peek_err("EOF while parsing a value");
        if (peek() == '}') return peek_err("trailing comma");
      }
      if (peek() != '"') return peek_err("key must be a string");
      std::string key;
      HZ_TRY(parse_string(key));
      HZ_TRY(on_key(key));
      first = false;
    }
  }

  // Same scheme as the outer object, one level down, filling the caller's header in place. The
  // three costs are checked here only for fitting in 32 bits.
  Status read_kdf(KdfHeader& k) {
    bool a = false, m = false, t = false, p = false, salt = false;
    return read_struct("struct KdfHeader", [&](const std::string& key) -> Status {
      if (key == "algo") return field_once(a, key, [&] { return read_string(k.algo); });
      if (key == "m_cost_kib") return field_once(m, key, [&] { return read_u32(k.m_cost_kib); });
      if (key == "t_cost") return field_once(t, key, [&] { return read_u32(k.t_cost); });
      if (key == "p_cost") return field_once(p, key, [&] { return read_u32(k.p_cost); });
      if (key == "salt_b64") return field_once(salt, key, [&] { return read_string(k.salt_b64); });
      // The value already sits one object deep, so it starts at depth 1; since skip_value reads a
      // colon only at depth 0, the colon has to be taken here.
      HZ_TRY(colon());
      return skip_value(1);
    }, [&]() -> Status {
      if (!a) return err("missing field `algo`");
      if (!m) return err("missing field `m_cost_kib`");
      if (!t) return err("missing field `t_cost`");
      if (!p) return err("missing field `p_cost`");
      if (!salt) return err("missing field `salt_b64`");
      return {};
    });
  }

  Status read_string(std::string& out) {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing a value");
    if (peek() != '"') return invalid_type("a string");
    return parse_string(out);
  }

  // Accepts integers from 0 to 4294967295. A fraction is an invalid type, while a negative or too
  // large integer is an invalid value, so 1.5 and -1 give different messages. out is written only
  // on success.
  Status read_u32(std::uint32_t& out) {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing a value");
    const char c = peek();
    if (c != '-' && !is_digit(c)) return invalid_type("u32");
    JsonNumber n;
    HZ_TRY(lexed(number(n)));
    if (n.kind == JsonNumber::Float) return err("invalid type: floating point `" + float_text(n.f) + "`, expected u32");
    if (n.kind == JsonNumber::Signed && n.i < 0) {
      return err("invalid value: integer `" + std::to_string(n.i) + "`, expected u32");
    }
    const std::uint64_t v = n.kind == JsonNumber::Signed ? 0 : n.u;  // -0 reads as 0
    // The number is held in 64 bits until this test, so 4294967296 is refused instead of wrapping
    // to 0.
    if (v > 0xffffffffull) return err("invalid value: integer `" + std::to_string(v) + "`, expected u32");
    out = static_cast<std::uint32_t>(v);
    return {};
  }

  // Describes (and consumes, for scalars) the value found where `expected` was wanted.
  Status invalid_type(std::string_view expected) {
    JsonFound kind;
    std::string text;
    JsonNumber n;
    // A malformed value fails inside found, and that error is returned in place of the type
    // message.
    HZ_TRY(lexed(found(kind, text, n)));
    std::string what;
    switch (kind) {
      case JsonFound::Null: what = "null"; break;
      case JsonFound::True: what = "boolean `true`"; break;
      case JsonFound::False: what = "boolean `false`"; break;
      case JsonFound::String: what = "string " + debug_quote(text); break;
      case JsonFound::Sequence: what = "sequence"; break;
      case JsonFound::Map: what = "map"; break;
      case JsonFound::Number:
        what = n.kind == JsonNumber::Float    ? "floating point `" + float_text(n.f) + "`"
               : n.kind == JsonNumber::Signed ? "integer `" + std::to_string(n.i) + "`"
                                              : "integer `" + std::to_string(n.u) + "`";
        break;
    }
    return err("invalid type: " + what + ", expected " + std::string(expected));
  }

  static std::string float_text(double v) {
    // Fixed notation spells out every digit: the largest double has 309 digits before the point,
    // and the smallest need some 330 characters, so 400 hold either.
    std::array<char, 400> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    std::string s(buf.data(), r.ptr);
    // An integral value comes out without a point, and the suffix keeps it recognizable as a
    // float: 1000 becomes 1000.0.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }

  static std::string debug_quote(std::string_view v) {
    std::string out = "\"";
    for (unsigned char c : v) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            static constexpr char d[] = "0123456789abcdef";
            out += "\\u{";
            if (c >= 16) out += d[c >> 4];
            out += d[c & 15];
            out += "}";
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  }

  // Any JSON value, after its key's colon (already consumed by the caller for top-level members).
  Status skip_value(int depth) {
    if (depth == 0) HZ_TRY(colon());
    if (depth > kMaxDepth) return err("recursion limit exceeded");
    skip_ws();
    if (eof()) return peek_err("EOF while parsing a value");
    const char c = peek();
    if (c == '"') {
      std::string ignored;
      return parse_string(ignored);
    }
    if (c == 't') return lexed(ident("true"));
    if (c == 'f') return lexed(ident("false"));
    if (c == 'n') return lexed(ident("null"));
    if (c == '-' || is_digit(c)) return lexed(skip_number());
    if (c == '[') {
      ++p_;
      skip_ws();
      if (!eof() && peek() == ']') {
        ++p_;
        return {};
      }
      for (;;) {
        // Elements start at depth 1 or more, so no colon is expected before them.
        HZ_TRY(skip_value(depth + 1));
        skip_ws();
        if (eof()) return peek_err("EOF while parsing a list");
        if (peek() == ']') {
          ++p_;
          return {};
        }
        if (peek() != ',') return peek_err("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (!eof() && peek() == ']') return peek_err("trailing comma");
      }
    }
    if (c == '{') {
      ++p_;
      // Keys of a skipped object are read but not compared, so repeated names pass here, unlike in
      // the header's own objects.
      return members([&](const std::string&) -> Status {
        HZ_TRY(colon());
        return skip_value(depth + 1);
      });
    }
    return peek_err("expected value");
  }
};

}  // namespace

Result<VaultHeader> parse_vault_header(std::string_view header_bytes) { return HeaderReader(header_bytes).read(); }

// Emits the members in one fixed order without spaces. All the names that the reader requires are
// written, including those whose value is empty.
std::string write_vault_header(const VaultHeader& h) {
  std::string out;
  // The fixed text with its quotes and three ten-digit costs takes 124 bytes, so 160 leaves room
  // for a few escapes before the string has to grow.
  out.reserve(160 + h.kdf.algo.size() + h.kdf.salt_b64.size() + h.cipher.size() + h.nonce_b64.size());
  out += "{\"kdf\":{\"algo\":";
  // The reader's dialect sets check_utf8 to false, and the writer asks for the matching
  // InvalidUtf8::keep on the four strings.
  append_json_string(out, h.kdf.algo, InvalidUtf8::keep);
  out += ",\"m_cost_kib\":" + std::to_string(h.kdf.m_cost_kib);
  out += ",\"t_cost\":" + std::to_string(h.kdf.t_cost);
  out += ",\"p_cost\":" + std::to_string(h.kdf.p_cost);
  out += ",\"salt_b64\":";
  append_json_string(out, h.kdf.salt_b64, InvalidUtf8::keep);
  out += "},\"cipher\":";
  append_json_string(out, h.cipher, InvalidUtf8::keep);
  out += ",\"nonce_b64\":";
  append_json_string(out, h.nonce_b64, InvalidUtf8::keep);
  out += '}';
  return out;
}

Result<std::vector<std::uint8_t>> decode_header_base64(std::string_view in) {
  auto r = base64_decode(in);
  if (!r) return make_error(r.message());
  return std::move(r).value();
}

}  // namespace hz
