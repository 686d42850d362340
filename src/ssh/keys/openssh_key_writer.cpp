/*
 * Serialises a key into the unencrypted OpenSSH file format: the private section is built first,
 * then nested as the last string of an outer record, which is base64-coded between the begin and
 * end lines.
 */
#include "common/encoding.hpp"
#include "common/random.hpp"
#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/ssh_wire.hpp"

namespace hz {

SecretString write_openssh_private_key(const SshPrivateKey& key) {
  std::uint32_t check = 0;
  if (key.check_word) {
    check = *key.check_word;
  } else {
    std::uint8_t r[4];
    random_fill(r);
    check = (std::uint32_t(r[0]) << 24) | (std::uint32_t(r[1]) << 16) | (std::uint32_t(r[2]) << 8) | r[3];
  }
  const std::size_t room = key.private_fields.size() + key.public_blob.size() * 2 + key.comment.size() + 256;
  SshWireWriter section(room);
  section.u32(check);
  section.u32(check);
  section.string(key.algorithm);
  section.raw(key.private_fields.span());
  section.string(key.comment);
  // Pad bytes count 1, 2, 3 up to the next multiple of 8: a section of 131 bytes gets 1 to 5 and
  // ends at 136.
  for (std::uint8_t pad = 1; section.size() % 8 != 0; ++pad) section.push(pad);

  SshWireWriter file(room + section.size());
  // The explicit length 15 keeps the terminating NUL, which belongs to the magic.
  file.raw(std::string_view("openssh-key-v1\0", 15));
  file.string(std::string_view("none"));
  file.string(std::string_view("none"));
  file.string(std::string_view(""));
  file.u32(1);
  file.string(key.public_blob);
  file.string(section.view());

  SecretString b64(base64_encode(file.view()));
  std::string text;
  // Reserved in full, line feeds included, so that no append reallocates and leaves key text
  // behind in freed memory.
  text.reserve(b64.size() + b64.size() / 70 + kOpensshBegin.size() + kOpensshEnd.size() + 8);
  text.append(kOpensshBegin).push_back('\n');
  for (std::size_t i = 0; i < b64.size(); i += 70) text.append(b64.view().substr(i, 70)).push_back('\n');
  text.append(kOpensshEnd).push_back('\n');
  return SecretString(std::move(text));
}

}  // namespace hz
