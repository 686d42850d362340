#pragma once
// PuTTY key files, versions 2 and 3, plain or encrypted with AES-256-CBC (v3: Argon2 with the
// file's parameters, bounded first; v2: PuTTY's SHA-1 derivation). The file's MAC is checked
// before the key is used.
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/keys/private_key.hpp"

namespace hz {

inline constexpr std::string_view kPuttyKeyPrefix = "PuTTY-User-Key-File-";

Result<SshPrivateKey> read_putty_private_key(std::string_view text, const SecretString* passphrase);

}  // namespace hz
