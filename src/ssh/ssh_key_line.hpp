#pragma once
// The identity of a public key on a server: "type body" taken from an OpenSSH public-key line.
// Lines that go into a server script (deploy, remove) must pass public_key_line_to_install, which
// also decodes the body: a bare prefix of a blob would match, and so remove, every key sharing it.
#include <optional>
#include <string>
#include <string_view>

namespace hz {

// "type body" when the first token is [a-z0-9@.-]{1,64} and the second [A-Za-z0-9+/=]{16,};
// the comment is dropped. Nothing for any other text.
std::optional<std::string> normalize_public_key_line(std::string_view text);

// True when body is the strict base64 of exactly one public-key blob of a known type whose own
// type name equals type (ed25519, RSA, DSA, ECDSA and their security-key forms).
bool is_whole_public_key_blob(std::string_view type, std::string_view body);

// normalize_public_key_line, and the body a whole blob of the line's type.
std::optional<std::string> public_key_line_to_install(std::string_view text);

}  // namespace hz
