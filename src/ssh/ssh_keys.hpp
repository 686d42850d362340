#pragma once
// libssh key objects owned from birth, the SHA-256 fingerprint text, and private-key decoding that
// never prompts for a passphrase.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <libssh/libssh.h>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

// "SHA256:" + unpadded standard base64 of the SHA-256 of the public-key blob (43 characters).
std::string ssh_fingerprint_of_blob(std::span<const unsigned char> blob);
Result<std::string> ssh_key_fingerprint(ssh_key key);

// Decodes OpenSSH or PEM/PKCS#8 text. Without a passphrase, an encrypted key fails instead of
// prompting. The error is the reader's description (no "Clé privée illisible" prefix).
Result<SshKeyPtr> decode_private_key(std::string_view text, const SecretString* passphrase);

// Opens and reads the file whole (size-capped), then decodes it.
Result<SshKeyPtr> load_private_key_file(const std::string& path, const SecretString* passphrase);

// Reads a ".pub" style file: the second token (or the only one) as a base64 SSH public-key blob.
Result<SshKeyPtr> read_public_key_file(const std::string& path, std::string* fingerprint = nullptr);

// Reads a small text file whole; fails past max_bytes.
Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace hz
