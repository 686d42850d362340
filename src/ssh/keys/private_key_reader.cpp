/*
 * Picks the parser for a private key by how the text starts, after dropping an empty passphrase
 * and leading white space.
 */
#include "ssh/keys/private_key_reader.hpp"

#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/pem_key_reader.hpp"
#include "ssh/keys/putty_key_reader.hpp"

namespace hz {

Result<SshPrivateKey> read_private_key(std::string_view text, const SecretString* passphrase) {
  if (passphrase && passphrase->empty()) passphrase = nullptr;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  if (text.starts_with(kPuttyKeyPrefix)) return read_putty_private_key(text, passphrase);
  // Tested before the general PEM prefix, which an OpenSSH file also starts with.
  if (text.starts_with(kOpensshBegin)) return read_openssh_private_key(text, passphrase);
  if (text.starts_with("-----BEGIN ")) return read_pem_private_key(text, passphrase);
  return make_error("format de clé non reconnu");
}

}  // namespace hz
