#pragma once
// AES-256-GCM, the one authenticated cipher of the program: 32-byte key, 12-byte nonce, the 16-byte
// tag written after the ciphertext. A nonce is never used twice under one key: callers draw it fresh.
#include <cstddef>
#include <cstdint>
#include <span>

namespace hz {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

// Writes plain.size() + kAeadTagSize bytes to out (ciphertext, then tag). False on a key or nonce of
// the wrong size or a failure of the cipher.
bool aead_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> plain, std::uint8_t* out);

// Opens sealed (ciphertext, then tag) into plain, which holds sealed.size() - kAeadTagSize bytes.
// False when the tag does not match (wrong key, changed bytes) or the sizes are wrong; plain's
// content is then unspecified and must not be used.
bool aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plain);

}  // namespace hz
