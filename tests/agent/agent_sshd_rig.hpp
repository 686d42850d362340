#pragma once
// A managed host for the agent tests: a real sshd in a private mount namespace with real sudo
// (its own sudoers there), throw-away accounts of each kind, root reachable by key, and the stub
// commands first on the PATH that sshd sets (and on sudo's secure path).
#include <functional>
#include <memory>
#include <string>

#include <asio.hpp>

#include "agent_host_stubs.hpp"
#include "common/runtime.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_target.hpp"
#include "sshd_fixture.hpp"
#include "vault/records.hpp"

namespace hz::test {

struct AgentAccounts {
  std::unique_ptr<TestUser> nopasswd;  // sudo without a password
  std::unique_ptr<TestUser> password;  // sudo asks its password
  std::unique_ptr<TestUser> requiretty;  // sudo asks its password and wants a terminal
  std::unique_ptr<TestUser> no_sudo;   // not in sudoers; its name holds "tty"
  std::unique_ptr<TestUser> no_shell;  // login shell /bin/false
  std::unique_ptr<TestUser> docker_nopass;  // sudo without a password for sh and true, not for docker
};

class AgentSshdRig {
 public:
  // Skips (answers an error) without root, sshd, sudo or unshare.
  static Result<std::unique_ptr<AgentSshdRig>> start(HostProfile profile);
  ~AgentSshdRig();

  AgentAccounts& accounts() { return accounts_; }
  HostStubs& host() { return *host_; }
  SshdServer& server() { return *server_; }
  std::uint16_t port() const { return server_->port(); }

  // Puts the rig's machine in the vault: the connection "root" (key login, key "root-key") and
  // one connection per account, named after it, that logs in with the account's password.
  void add_to_vault(VaultPayload& payload) const;

  SshTarget target_for(const TestUser& user) const;
  SshTarget root_target() const;
  const std::string& root_private_key() const { return root_key_; }
  KnownHostKeys& known() { return *known_; }
  // Under /proc/<sshd>/root: the files as the sessions see them.
  std::filesystem::path inside(const std::filesystem::path& p) const;

 private:
  AgentSshdRig() = default;
  AgentAccounts accounts_;
  std::unique_ptr<HostStubs> host_;
  std::unique_ptr<SshdServer> server_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<KnownHostKeys> known_;
  std::string root_key_;
};

bool agent_sshd_available();

// Connects to target on a strand of rt, runs body on the connection there, disconnects.
template <class T>
Result<T> on_connection(Runtime& rt, KnownHostKeys& known, const SshTarget& target,
                        std::function<asio::awaitable<T>(SshConnection&)> body);

}  // namespace hz::test

#include "agent_sshd_rig_impl.hpp"
