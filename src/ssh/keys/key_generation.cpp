#include "ssh/keys/key_generation.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "common/random.hpp"
#include "ssh/keys/pem_key_reader.hpp"

namespace hz {

Result<SshPrivateKey> generate_ed25519_key() {
  SecretBytes seed(32);
  random_fill(seed.span());
  return make_ed25519_key(seed.span());
}

Result<SshPrivateKey> generate_rsa_key(unsigned bits) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                 EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &raw) != 1 || !raw) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "génération RSA refusée";
    if (code) ERR_error_string_n(code, text, sizeof text);
    return make_error(text);
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
  return key_from_evp(pkey.get());
}

}  // namespace hz
