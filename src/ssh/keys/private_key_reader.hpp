#pragma once
// The one SSH private-key reader of the system (import, connections, the local key listing):
// OpenSSH, PEM/PKCS#8/PKCS#1/SEC1 and PuTTY files, told apart by their first line. It never
// prompts; an empty passphrase counts as none. Errors are short French descriptions.
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/keys/private_key.hpp"

namespace hz {

Result<SshPrivateKey> read_private_key(std::string_view text, const SecretString* passphrase);

}  // namespace hz
