#pragma once
// New key pairs. RSA-4096 takes seconds: callers run it on the blocking pool.
#include "common/result.hpp"
#include "ssh/keys/private_key.hpp"

namespace hz {

// From 32 bytes of the secure random source.
Result<SshPrivateKey> generate_ed25519_key();
// Public exponent 65537.
Result<SshPrivateKey> generate_rsa_key(unsigned bits = 4096);

}  // namespace hz
