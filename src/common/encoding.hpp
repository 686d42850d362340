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
// Refuses whitespace, missing or extra padding and non-zero trailing bits.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace hz
