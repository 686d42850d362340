// Fuzz target for the SSH private-key reader: any text gives either a key or a message, and an
// accepted key survives our OpenSSH writing and reading again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/private_key_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const hz::SecretString passphrase("fuzz");
  for (const hz::SecretString* pass : {static_cast<const hz::SecretString*>(nullptr), &passphrase}) {
    const auto key = hz::read_private_key(text, pass);
    if (!key.ok()) {
      if (key.message().empty()) std::abort();
      continue;
    }
    const hz::SecretString written = hz::write_openssh_private_key(*key);
    const auto again = hz::read_private_key(written.view(), nullptr);
    if (!again.ok() || again->algorithm != key->algorithm || again->public_blob != key->public_blob ||
        !(again->private_fields == key->private_fields) || again->comment != key->comment)
      std::abort();
    if (hz::write_openssh_private_key(*again).view() != written.view()) std::abort();
  }
  return 0;
}
