#pragma once
// What one SSH connection attempt needs, copied out of the open vault so that no vault lock is
// held during network work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

class AppState;
struct Connection;
struct VaultSshKey;

struct SshPassword {
  SecretString password;
};
// A private key given as text (OpenSSH, PEM/PKCS#8/PKCS#1/SEC1 or PuTTY), used without a passphrase.
struct SshPrivateKeyText {
  SecretString text;
};
struct SshKeyFile {
  std::string path;
  std::optional<SecretString> passphrase;
};
struct SshNoCredential {};

using SshCredential = std::variant<SshPassword, SshPrivateKeyText, SshKeyFile, SshNoCredential>;

struct SshTarget {
  std::string host;      // as stored
  std::string username;  // as stored
  SshCredential credential;
  std::uint16_t port = 22;
};

// The one method the stored connection selects; errors are the texts of the target step.
Result<SshCredential> choose_ssh_credential(const Connection& connection, const std::vector<VaultSshKey>& keys);

// Looks the connection up under the AppState lock and copies what the attempt needs.
Result<SshTarget> resolve_ssh_target(AppState& state, std::string_view connection_id);

// Blank user name or no credential: the attempt must not touch the network.
Status ssh_credential_guard(const SshTarget& target);

}  // namespace hz
