#pragma once
// libssh key objects owned from birth, the SHA-256 fingerprint text, and private-key decoding
// through the system's own key reader (ssh/keys), which never prompts for a passphrase.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <libssh/libssh.h>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/keys/private_key.hpp"

namespace hz {

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

Result<std::string> ssh_key_fingerprint(ssh_key key);

// The model as a libssh key (handed over in OpenSSH form, which libssh reads for every type).
Result<SshKeyPtr> to_libssh_key(const SshPrivateKey& key);

// Decodes any key file the reader takes (OpenSSH, PEM/PKCS#8/PKCS#1/SEC1, PuTTY). Without a
// passphrase, an encrypted key fails instead of prompting. The error is the reader's description
// (no "Clé privée illisible" prefix).
Result<SshKeyPtr> decode_private_key(std::string_view text, const SecretString* passphrase);

// Opens and reads the file whole (size-capped), then decodes it.
Result<SshKeyPtr> load_private_key_file(const std::string& path, const SecretString* passphrase);

// Reads a ".pub" style file: the second token (or the only one) as a base64 SSH public-key blob.
Result<SshKeyPtr> read_public_key_file(const std::string& path, std::string* fingerprint = nullptr);

// Reads a small text file whole; fails past max_bytes.
Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace hz
