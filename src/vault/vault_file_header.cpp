// The JSON header of the vault file: a strict reader whose messages carry the position of the fault,
// and the compact writer.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "vault/vault_file.hpp"

namespace hz {
namespace {

constexpr int kMaxDepth = 128;

class HeaderReader {
 public:
  explicit HeaderReader(std::string_view s) : s_(s) {}

  Result<VaultHeader> read() {
    VaultHeader h;
    bool have_kdf = false, have_cipher = false, have_nonce = false;
    auto st = read_struct("struct VaultHeader", [&](const std::string& key) -> Status {
      if (key == "kdf") return field_once(have_kdf, key, [&] { return read_kdf(h.kdf); });
      if (key == "cipher") return field_once(have_cipher, key, [&] { return read_string(h.cipher); });
      if (key == "nonce_b64") return field_once(have_nonce, key, [&] { return read_string(h.nonce_b64); });
      return skip_value(0);
    }, [&]() -> Status {
      if (!have_kdf) return err("missing field `kdf`");
      if (!have_cipher) return err("missing field `cipher`");
      if (!have_nonce) return err("missing field `nonce_b64`");
      return {};
    });
    if (!st) return st.error();
    skip_ws();
    if (i_ < s_.size()) return peek_err("trailing characters");
    return h;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  // Set by a field reader when its key was already seen; the error is reported before the colon.
  bool pending_duplicate_ = false;

  Error at(std::string msg, std::size_t index) const {
    std::size_t line = 1, col = 0;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return make_error(msg + " at line " + std::to_string(line) + " column " + std::to_string(col));
  }
  Error err(std::string msg) const { return at(std::move(msg), i_); }
  Error peek_err(std::string msg) const { return at(std::move(msg), std::min(s_.size(), i_ + 1)); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  template <class Read>
  Status field_once(bool& seen, const std::string& key, Read read) {
    if (seen) return err("duplicate field `" + key + "`");
    seen = true;
    HZ_TRY(colon());
    return read();
  }

  Status colon() {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing an object");
    if (peek() != ':') return peek_err("expected `:`");
    ++i_;
    return {};
  }

  // An object read member by member; on_key reads the colon and the value (or skips both).
  template <class OnKey, class OnEnd>
  Status read_struct(std::string_view expected, OnKey on_key, OnEnd on_end) {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing a value");
    if (peek() != '{') return invalid_type(expected);
    ++i_;
    bool first = true;
    for (;;) {
      skip_ws();
      if (eof()) return peek_err("EOF while parsing an object");
      if (peek() == '}') break;
      if (!first) {
        if (peek() != ',') return peek_err("expected `,` or `}`");
        ++i_;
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
    ++i_;  // '}'
    return on_end();
  }

  Status read_kdf(KdfHeader& k) {
    bool a = false, m = false, t = false, p = false, salt = false;
    return read_struct("struct KdfHeader", [&](const std::string& key) -> Status {
      if (key == "algo") return field_once(a, key, [&] { return read_string(k.algo); });
      if (key == "m_cost_kib") return field_once(m, key, [&] { return read_u32(k.m_cost_kib); });
      if (key == "t_cost") return field_once(t, key, [&] { return read_u32(k.t_cost); });
      if (key == "p_cost") return field_once(p, key, [&] { return read_u32(k.p_cost); });
      if (key == "salt_b64") return field_once(salt, key, [&] { return read_string(k.salt_b64); });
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

  Status read_u32(std::uint32_t& out) {
    skip_ws();
    if (eof()) return peek_err("EOF while parsing a value");
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return invalid_type("u32");
    Number n;
    HZ_TRY(parse_number(n));
    if (n.is_float) return err("invalid type: floating point `" + float_text(n.f) + "`, expected u32");
    if (n.negative) return err("invalid value: integer `" + std::to_string(n.i) + "`, expected u32");
    if (n.u > 0xffffffffull) return err("invalid value: integer `" + std::to_string(n.u) + "`, expected u32");
    out = static_cast<std::uint32_t>(n.u);
    return {};
  }

  // Describes (and consumes, for scalars) the value found where `expected` was wanted.
  Status invalid_type(std::string_view expected) {
    const std::string tail = ", expected " + std::string(expected);
    const char c = peek();
    if (c == '"') {
      std::string v;
      HZ_TRY(parse_string(v));
      return err("invalid type: string " + debug_quote(v) + tail);
    }
    if (c == '[') return err("invalid type: sequence" + tail);
    if (c == '{') return err("invalid type: map" + tail);
    if (c == 't' || c == 'f' || c == 'n') {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      HZ_TRY(literal(word));
      if (c == 'n') return err("invalid type: null" + tail);
      return err("invalid type: boolean `" + std::string(word) + "`" + tail);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      HZ_TRY(parse_number(n));
      if (n.is_float) return err("invalid type: floating point `" + float_text(n.f) + "`" + tail);
      return err("invalid type: integer `" + (n.negative ? std::to_string(n.i) : std::to_string(n.u)) + "`" + tail);
    }
    return peek_err("expected value");
  }

  Status literal(std::string_view word) {
    for (char w : word) {
      if (eof()) return peek_err("EOF while parsing a value");
      if (peek() != w) return peek_err("expected ident");
      ++i_;
    }
    return {};
  }

  struct Number {
    bool is_float = false, negative = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  Status parse_number(Number& n) {
    const std::size_t start = i_;
    if (peek() == '-') {
      n.negative = true;
      ++i_;
    }
    if (eof() || !(peek() >= '0' && peek() <= '9')) return peek_err("invalid number");
    if (peek() == '0') {
      ++i_;
      if (!eof() && peek() >= '0' && peek() <= '9') return peek_err("invalid number");
    } else {
      while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!eof() && peek() == '.') {
      n.is_float = true;
      ++i_;
      if (eof() || !(peek() >= '0' && peek() <= '9')) return peek_err("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      n.is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof() || !(peek() >= '0' && peek() <= '9')) return peek_err("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
    }
    const std::string text(s_.substr(start, i_ - start));
    if (!n.is_float) {
      const char* b = text.data() + (n.negative ? 1 : 0);
      std::uint64_t mag = 0;
      auto r = std::from_chars(b, text.data() + text.size(), mag);
      const bool fits = r.ec == std::errc() && (!n.negative || mag <= 0x8000000000000000ull);
      if (fits) {
        if (n.negative) {
          n.i = mag == 0x8000000000000000ull ? INT64_MIN : -static_cast<std::int64_t>(mag);
          if (mag == 0) n.negative = false;
        } else {
          n.u = mag;
        }
        return {};
      }
      n.is_float = true;
    }
    n.f = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(n.f)) return err("number out of range");
    return {};
  }

  static std::string float_text(double v) {
    std::array<char, 400> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    std::string s(buf.data(), r.ptr);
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

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  Status hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return peek_err("EOF while parsing a string");
      const char c = peek();
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return peek_err("invalid escape");
      v = v << 4 | static_cast<std::uint32_t>(d);
      ++i_;
    }
    return {};
  }

  // At the opening quote.
  Status parse_string(std::string& out) {
    out.clear();
    ++i_;
    for (;;) {
      if (eof()) return err("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(peek());
      ++i_;
      if (c == '"') return {};
      if (c < 0x20) return err("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (eof()) return err("EOF while parsing a string");
      const char e = peek();
      ++i_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          HZ_TRY(hex4(cp));
          if (cp >= 0xd800 && cp < 0xdc00) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return err("lone leading surrogate in hex escape");
            i_ += 2;
            std::uint32_t lo;
            HZ_TRY(hex4(lo));
            if (lo < 0xdc00 || lo > 0xdfff) return err("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            return err("lone leading surrogate in hex escape");
          }
          put_utf8(out, cp);
          break;
        }
        default: return err("invalid escape");
      }
    }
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
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      return parse_number(n);
    }
    if (c == '[') {
      ++i_;
      skip_ws();
      if (!eof() && peek() == ']') {
        ++i_;
        return {};
      }
      for (;;) {
        HZ_TRY(skip_value(depth + 1));
        skip_ws();
        if (eof()) return peek_err("EOF while parsing a list");
        if (peek() == ']') {
          ++i_;
          return {};
        }
        if (peek() != ',') return peek_err("expected `,` or `]`");
        ++i_;
        skip_ws();
        if (!eof() && peek() == ']') return peek_err("trailing comma");
      }
    }
    if (c == '{') {
      ++i_;
      bool first = true;
      for (;;) {
        skip_ws();
        if (eof()) return peek_err("EOF while parsing an object");
        if (peek() == '}') {
          ++i_;
          return {};
        }
        if (!first) {
          if (peek() != ',') return peek_err("expected `,` or `}`");
          ++i_;
          skip_ws();
          if (eof()) return peek_err("EOF while parsing a value");
          if (peek() == '}') return peek_err("trailing comma");
        }
        if (peek() != '"') return peek_err("key must be a string");
        std::string ignored;
        HZ_TRY(parse_string(ignored));
        HZ_TRY(colon());
        HZ_TRY(skip_value(depth + 1));
        first = false;
      }
    }
    return peek_err("expected value");
  }
};

void put_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Standard alphabet, canonical padding, no trailing bits; the decoder's messages name byte values and offsets.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(a[k])] = static_cast<std::int8_t>(k);
  return t;
}
constexpr auto kB64 = make_table();

Error invalid_symbol(std::size_t offset, unsigned char b) {
  return make_error("Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<VaultHeader> parse_vault_header(std::string_view header_bytes) { return HeaderReader(header_bytes).read(); }

std::string write_vault_header(const VaultHeader& h) {
  std::string out;
  out.reserve(160 + h.kdf.algo.size() + h.kdf.salt_b64.size() + h.cipher.size() + h.nonce_b64.size());
  out += "{\"kdf\":{\"algo\":";
  put_json_string(out, h.kdf.algo);
  out += ",\"m_cost_kib\":" + std::to_string(h.kdf.m_cost_kib);
  out += ",\"t_cost\":" + std::to_string(h.kdf.t_cost);
  out += ",\"p_cost\":" + std::to_string(h.kdf.p_cost);
  out += ",\"salt_b64\":";
  put_json_string(out, h.kdf.salt_b64);
  out += "},\"cipher\":";
  put_json_string(out, h.cipher);
  out += ",\"nonce_b64\":";
  put_json_string(out, h.nonce_b64);
  out += '}';
  return out;
}

Result<std::vector<std::uint8_t>> decode_header_base64(std::string_view in) {
  const std::size_t rem = in.size() % 4;
  if (rem == 1) {
    const auto last = static_cast<unsigned char>(in.back());
    if (last != '=' && kB64[last] < 0) return invalid_symbol(in.size() - 1, last);
  }
  // The last quad, even a complete one, may carry padding: it is read apart.
  const std::size_t body = in.size() >= 4 ? in.size() - (rem == 0 ? 4 : rem) : 0;
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      const auto d = kB64[b];
      if (d < 0) return invalid_symbol(i + k, b);
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  std::size_t morsels = 0, padding = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  std::uint32_t acc = 0;
  for (std::size_t k = body; k < in.size(); ++k) {
    const auto b = static_cast<unsigned char>(in[k]);
    const std::size_t li = k - body;
    if (b == '=') {
      if (li < 2) return invalid_symbol(body + (padding > 0 ? first_pad : li), b);
      if (padding == 0) first_pad = li;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(body + first_pad, '=');
    const auto d = kB64[b];
    if (d < 0) return invalid_symbol(k, b);
    last_symbol = b;
    acc = acc << 6 | static_cast<std::uint32_t>(d);
    ++morsels;
  }
  if (!in.empty() && morsels < 2) return make_error("Invalid input length: " + std::to_string(body + morsels));
  if ((padding + morsels) % 4 != 0) return make_error("Invalid padding");
  if (morsels > 0) {
    const std::size_t bytes = morsels * 6 / 8;
    const std::size_t bits = morsels * 6;
    const std::uint32_t extra = bits - bytes * 8;
    if (acc & ((1u << extra) - 1)) return make_error("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                                                     std::to_string(body + morsels - 1) + ".");
    acc >>= extra;
    for (std::size_t k = bytes; k-- > 0;) out.push_back(static_cast<std::uint8_t>(acc >> (8 * k)));
  }
  return out;
}

}  // namespace hz
