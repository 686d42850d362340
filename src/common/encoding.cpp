#include "common/encoding.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace hz {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

// Two output characters for each 12-bit group, in memory order: the frame path encodes
// megabytes per batch, where a lookup per character costs as much as the LZ4 step.
struct PairTable {
  std::array<std::uint16_t, 4096> pair{};
  constexpr PairTable() {
    for (unsigned v = 0; v < 4096; ++v) {
      const auto hi = static_cast<std::uint8_t>(kAlphabet[v >> 6]), lo = static_cast<std::uint8_t>(kAlphabet[v & 63]);
      pair[v] = static_cast<std::uint16_t>(std::endian::native == std::endian::little ? hi | lo << 8 : hi << 8 | lo);
    }
  }
};
constexpr PairTable kPairs;

void base64_append(std::span<const std::uint8_t> in, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + base64_encoded_size(in.size()));
  char* o = out.data() + start;
  const std::uint8_t* p = in.data();
  std::size_t i = 0;
  // 6 bytes in, 8 characters out; the 8-byte load stays inside the input.
  for (; i + 8 <= in.size(); i += 6, o += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    const std::uint16_t chars[4] = {kPairs.pair[(v >> 52) & 0xFFF], kPairs.pair[(v >> 40) & 0xFFF],
                                    kPairs.pair[(v >> 28) & 0xFFF], kPairs.pair[(v >> 16) & 0xFFF]};
    std::memcpy(o, chars, 8);
  }
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < in.size()) {
    std::uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  base64_append(in, out);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string error_text(const Base64Error& e) {
  using K = Base64Error::Kind;
  switch (e.kind) {
    case K::invalid_symbol:
      return "Invalid symbol " + std::to_string(e.symbol) + ", offset " + std::to_string(e.offset) + ".";
    case K::invalid_length: return "Invalid input length: " + std::to_string(e.offset);
    case K::invalid_padding: return "Invalid padding";
    case K::invalid_last_symbol:
      return "Invalid last symbol " + std::to_string(e.symbol) + ", offset " + std::to_string(e.offset) + ".";
  }
  return "Invalid base64";
}

Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view in) {
  using K = Base64Error::Kind;
  auto invalid_symbol = [](std::size_t offset, unsigned char b) { return Base64Error{K::invalid_symbol, offset, b}; };
  const std::size_t rem = in.size() % 4;
  if (rem == 1) {
    const auto last = static_cast<unsigned char>(in.back());
    if (last != '=' && kTable[last] < 0) return invalid_symbol(in.size() - 1, last);
  }
  // The last group, even a complete one, may carry padding: it is read apart.
  const std::size_t body = in.size() >= 4 ? in.size() - (rem == 0 ? 4 : rem) : 0;
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      const auto d = kTable[b];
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
    const auto d = kTable[b];
    if (d < 0) return invalid_symbol(k, b);
    last_symbol = b;
    acc = acc << 6 | static_cast<std::uint32_t>(d);
    ++morsels;
  }
  if (!in.empty() && morsels < 2) return Base64Error{K::invalid_length, body + morsels};
  if ((padding + morsels) % 4 != 0) return Base64Error{K::invalid_padding};
  if (morsels > 0) {
    const std::size_t bytes = morsels * 6 / 8;
    const std::size_t extra = morsels * 6 - bytes * 8;
    // Canonical form: the bits that padding leaves over must be zero.
    if (acc & ((1u << extra) - 1)) return Base64Error{K::invalid_last_symbol, body + morsels - 1, last_symbol};
    acc >>= extra;
    for (std::size_t k = bytes; k-- > 0;) out.push_back(static_cast<std::uint8_t>(acc >> (8 * k)));
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> in) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out(in.size() * 2, '0');
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[2 * i] = d[in[i] >> 4];
    out[2 * i + 1] = d[in[i] & 15];
  }
  return out;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view in) {
  if (in.size() % 2) return make_error("hexadécimal invalide : longueur impaire");
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(in.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int h = nib(in[2 * i]), l = nib(in[2 * i + 1]);
    if (h < 0 || l < 0) return make_error("hexadécimal invalide : caractère inattendu");
    out[i] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return out;
}

}  // namespace hz
