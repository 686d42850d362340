#pragma once
// bcrypt_pbkdf, the key derivation of passphrase-protected OpenSSH key files (OpenBSD's
// algorithm: SHA-512 of the passphrase and salt, a Blowfish-based hash per round, outputs
// interleaved across the key). Callers bound the rounds first: cost grows linearly with them.
#include <cstdint>
#include <span>

namespace hz {

// Fills out (at most 1024 bytes); false when out or rounds is zero or out too long.
bool bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out);

}  // namespace hz
