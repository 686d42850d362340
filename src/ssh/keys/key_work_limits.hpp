#pragma once
// Ceilings on the work factors that a key file names, checked before any derivation: a crafted
// file must not tie the machine up. Each sits well above what the usual tools write.
#include <cstdint>

namespace hz {

// OpenSSH writes 16 rounds; "-a 100" is the usual advice for more.
inline constexpr std::uint32_t kMaxBcryptRounds = 1000;
inline constexpr std::size_t kMaxKdfSaltBytes = 1024;
// PuTTY writes 8 MiB, one lane, passes tuned to a tenth of a second.
inline constexpr std::uint32_t kMaxArgon2MemoryKib = 1u << 20;
inline constexpr std::uint32_t kMaxArgon2Passes = 1000;
inline constexpr std::uint32_t kMaxArgon2Lanes = 64;
inline constexpr std::uint64_t kMaxArgon2MemoryTimesPasses = std::uint64_t(1) << 23;  // KiB x passes
// PKCS#8: OpenSSL writes 2048 PBKDF2 iterations; scrypt N=16384, r=8, p=1.
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 10'000'000;
inline constexpr std::uint64_t kMaxScryptWork = std::uint64_t(1) << 24;  // N x r x p

}  // namespace hz
