#pragma once
// Strict base64 (standard alphabet, padded, canonical) and lower-case hex.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace hz {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Appends the encoding to out (for messages built around a large payload without a second copy).
void base64_append(std::span<const std::uint8_t> bytes, std::string& out);
constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// The encoders built in; base64_append takes the fastest this processor runs (checked once).
// All write the same text; naming one is for tests and measurements.
enum class Base64Encoder { scalar, avx2, avx512_vbmi };
bool base64_encoder_supported(Base64Encoder e);
Base64Encoder base64_best_encoder();
// An encoder the processor lacks falls back to the scalar one.
void base64_append(std::span<const std::uint8_t> bytes, std::string& out, Base64Encoder e);

// Why a text is not strict base64. The texts name byte values and offsets as the earlier versions
// of the vault header reader did ("Invalid symbol 61, offset 6.", "Invalid padding").
struct Base64Error {
  enum class Kind {
    invalid_symbol,       // a byte outside the alphabet, white space included, or "=" out of place
    invalid_length,       // a last group of one symbol
    invalid_padding,      // padding missing or short
    invalid_last_symbol,  // non-zero bits under the padding
  };
  Kind kind;
  std::size_t offset = 0;   // of the symbol; for invalid_length, the symbols counted
  unsigned char symbol = 0;
};
std::string error_text(const Base64Error& e);

// Refuses whitespace, missing or extra padding and non-zero trailing bits.
Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace hz
