#include "common/encoding.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Two output characters for each 12-bit group, in memory order: the portable path of the frame
// encoder, which turns megabytes per batch into text.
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

// Each wide step below reads a little past the bytes it encodes, always inside the input; it
// returns how many bytes it has encoded (a multiple of 3), the next step goes on from there.

// 6 bytes in, 8 characters out, once 8 bytes are left to load.
std::size_t encode_pairs(const std::uint8_t* p, std::size_t n, char* o) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 6, o += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    const std::uint16_t chars[4] = {kPairs.pair[(v >> 52) & 0xFFF], kPairs.pair[(v >> 40) & 0xFFF],
                                    kPairs.pair[(v >> 28) & 0xFFF], kPairs.pair[(v >> 16) & 0xFFF]};
    std::memcpy(o, chars, 8);
  }
  return i;
}

#if defined(__x86_64__)
// 24 bytes in, 32 characters out (the AVX2 method of Muła and Lemire). Each 128-bit lane gets 12
// bytes; a shuffle lays every 3 bytes a, b, c out as the 32-bit word [b a c b], so that the four
// 6-bit fields sit at bits 10, 4, 22 and 16; a multiply moves each into its own byte, and a
// 16-entry table of offsets turns the fields into letters, digits, "+" and "/".
__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* p, std::size_t n, char* o) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  // The second lane loads 16 bytes from offset 12.
  for (; i + 28 <= n; i += 24, o += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12));
    const __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    const __m256i f0 = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i f1 = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i fields = _mm256_or_si256(f0, f1);
    // 0..51 -> 0 then 0..25 -> 13; 52..63 -> 1..12: the row of the offset table.
    __m256i row = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
    row = _mm256_or_si256(row, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields), _mm256_set1_epi8(13)));
    const __m256i chars = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, row));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
  }
  return i;
}

// 48 bytes in, 64 characters out (the AVX-512 VBMI method of Muła and Lemire): one byte
// permutation lays the input out as above, one multishift picks the 6-bit fields into bytes,
// and a second permutation over the 64-letter alphabet, which reads only the low 6 bits of each
// byte, writes the characters.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t encode_avx512_vbmi(const std::uint8_t* p,
                                                                                      std::size_t n, char* o) {
  const __m512i spread = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0A0B090A, 0x0D0E0C0D, 0x10110F10,
                                           0x13141213, 0x16171516, 0x191A1819, 0x1C1D1B1C, 0x1F201E1F, 0x22232122,
                                           0x25262425, 0x28292728, 0x2B2C2A2B, 0x2E2F2D2E);
  const __m512i shifts = _mm512_set1_epi64(0x3036242A1016040A);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  // The unmasked forms start from an undefined register, which GCC 12 reports as uninitialised;
  // a full mask gives the same instructions.
  constexpr __mmask64 all = ~__mmask64{0};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 48, o += 64) {
    const __m512i in = _mm512_maskz_permutexvar_epi8(all, spread, _mm512_loadu_si512(p + i));
    const __m512i fields = _mm512_maskz_multishift_epi64_epi8(all, shifts, in);
    _mm512_storeu_si512(o, _mm512_maskz_permutexvar_epi8(all, fields, alphabet));
  }
  return i;
}
#endif

using WideStep = std::size_t (*)(const std::uint8_t*, std::size_t, char*);

WideStep wide_step(Base64Encoder e) {
  switch (e) {
#if defined(__x86_64__)
    case Base64Encoder::avx2: return encode_avx2;
    case Base64Encoder::avx512_vbmi: return encode_avx512_vbmi;
#endif
    default: return nullptr;
  }
}

// The whole encoding of n bytes into o (base64_encoded_size(n) characters).
void encode_into(WideStep wide, const std::uint8_t* p, std::size_t n, char* o) {
  std::size_t i = wide ? wide(p, n, o) : 0;
  i += encode_pairs(p + i, n - i, o + i / 3 * 4);
  o += i / 3 * 4;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < n) {
    std::uint32_t v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

// Input bytes per piece of a large append: a multiple of 48 (every wide step ends on a group of
// three), and small enough that the zeros std::string::resize writes are still in L1 when the
// characters overwrite them. One resize of the whole text would write megabytes twice.
constexpr std::size_t kAppendPiece = 48 * 256;

}  // namespace

bool base64_encoder_supported(Base64Encoder e) {
#if defined(__x86_64__)
  __builtin_cpu_init();  // a no-op once libgcc has run it, needed before that (static constructors)
#endif
  switch (e) {
    case Base64Encoder::scalar: return true;
#if defined(__x86_64__)
    case Base64Encoder::avx2: return __builtin_cpu_supports("avx2");
    case Base64Encoder::avx512_vbmi:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#endif
    default: return false;
  }
}

Base64Encoder base64_best_encoder() {
  static const Base64Encoder best = [] {
    for (auto e : {Base64Encoder::avx512_vbmi, Base64Encoder::avx2})
      if (base64_encoder_supported(e)) return e;
    return Base64Encoder::scalar;
  }();
  return best;
}

void base64_append(std::span<const std::uint8_t> in, std::string& out, Base64Encoder e) {
  const WideStep wide = base64_encoder_supported(e) ? wide_step(e) : nullptr;
  std::size_t pos = out.size();
  out.reserve(pos + base64_encoded_size(in.size()));
  const std::uint8_t* p = in.data();
  std::size_t left = in.size();
  do {
    const std::size_t take = std::min(left, kAppendPiece);
    out.resize(pos + base64_encoded_size(take));
    encode_into(wide, p, take, out.data() + pos);
    pos = out.size();
    p += take;
    left -= take;
  } while (left > 0);
}

void base64_append(std::span<const std::uint8_t> in, std::string& out) {
  base64_append(in, out, base64_best_encoder());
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
