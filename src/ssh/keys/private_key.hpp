#pragma once
// The SSH private key as every reader and writer of key files sees it: the algorithm name, the
// public-key blob, the key's private fields in the order of OpenSSH key files, and the comment.
// Keys are made only by the make_* functions, which check that the public and private halves agree.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

struct SshPrivateKey {
  std::string algorithm;                  // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::vector<std::uint8_t> public_blob;  // SSH wire form
  // After the type name in an OpenSSH private section, without the comment:
  // ed25519 string pk, string seed||pk; rsa mpint n, e, d, iqmp, p, q; ecdsa string curve, string Q, mpint d.
  SecretBytes private_fields;
  std::string comment;
  std::optional<std::uint32_t> check_word;  // the one a key file brought
};

// "<algorithm> <base64 blob>[ <comment>]", no line feed.
std::string public_key_line(const SshPrivateKey& key);
// "SHA256:" + unpadded standard base64 of the SHA-256 of a public-key blob (43 characters).
std::string ssh_fingerprint_of_blob(std::span<const std::uint8_t> blob);
std::string public_key_fingerprint(const SshPrivateKey& key);

// Big-endian unsigned magnitudes. expected_public, when given, must match what the private half gives.
Result<SshPrivateKey> make_ed25519_key(std::span<const std::uint8_t> seed,
                                       std::optional<std::span<const std::uint8_t>> expected_public = std::nullopt);
Result<SshPrivateKey> make_rsa_key(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                                   std::span<const std::uint8_t> d, std::span<const std::uint8_t> iqmp,
                                   std::span<const std::uint8_t> p, std::span<const std::uint8_t> q);
// curve: "nistp256", "nistp384" or "nistp521"; expected_point: the uncompressed public point.
Result<SshPrivateKey> make_ecdsa_key(std::string_view curve, std::span<const std::uint8_t> d,
                                     std::optional<std::span<const std::uint8_t>> expected_point = std::nullopt);

// The private fields of an OpenSSH private section for algorithm (reader positioned after the
// type name, before the comment), checked as above.
class SshWireReader;
Result<SshPrivateKey> read_openssh_key_fields(std::string_view algorithm, SshWireReader& fields);

}  // namespace hz
