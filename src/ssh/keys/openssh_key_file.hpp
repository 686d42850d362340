#pragma once
// The OpenSSH private-key file ("openssh-key-v1" in PEM armour): the reader takes plain and
// passphrase-protected files (bcrypt_pbkdf with the AES, 3DES and ChaCha20-Poly1305 ciphers
// OpenSSH writes); the writer writes cipher "none". Neither ever prompts.
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/keys/private_key.hpp"

namespace hz {

inline constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

// text: the armoured file; passphrase: null when none was given.
Result<SshPrivateKey> read_openssh_private_key(std::string_view text, const SecretString* passphrase);

// Cipher and KDF "none", the key's own check word (else a random one), padding 1, 2, 3, ... to a
// multiple of 8, base64 lines of 70 characters, every line ending with a line feed.
SecretString write_openssh_private_key(const SshPrivateKey& key);

}  // namespace hz
