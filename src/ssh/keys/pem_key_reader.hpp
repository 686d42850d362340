#pragma once
// PEM private keys through OpenSSL: PKCS#8 plain and encrypted, PKCS#1 RSA (the legacy
// "DEK-Info" form included) and SEC1 EC. The passphrase callback never prompts; the work factor
// of an encrypted PKCS#8 key is checked before OpenSSL derives anything.
#include <string_view>

#include <openssl/types.h>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/keys/private_key.hpp"

namespace hz {

Result<SshPrivateKey> read_pem_private_key(std::string_view text, const SecretString* passphrase);

// An OpenSSL key (RSA, EC on P-256/384/521, Ed25519) in the model; used by generation too.
Result<SshPrivateKey> key_from_evp(const EVP_PKEY* pkey);

}  // namespace hz
