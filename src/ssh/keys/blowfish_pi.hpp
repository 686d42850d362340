#pragma once
// Blowfish's fixed initial state (18 P words, then 4 S-boxes of 256 words).
#include <array>
#include <cstddef>
#include <cstdint>

namespace hz {

inline constexpr std::size_t kBlowfishPiWords = 18 + 4 * 256;
extern const std::array<std::uint32_t, kBlowfishPiWords> kBlowfishPi;

}  // namespace hz
