/*
 * Builds a complete managed host in one call and describes it to the tests as SSH targets or vault
 * records. The start creates the stubs and the accounts first, because the sudoers text and the
 * PATH given to sshd are made from them, and authorizes root's key once the server is up. Each
 * step fills a rig that is already owned, so an early error return destroys what was made so far.
 * Targets and vault records use the same accounts, key and port.
 */
#include "agent_sshd_rig.hpp"

#include <unistd.h>

namespace hz::test {

namespace fs = std::filesystem;

bool agent_sshd_available() {
  return sshd_fixture_available() && private_namespaces_available() && fs::exists("/usr/bin/sudo");
}

Result<std::unique_ptr<AgentSshdRig>> AgentSshdRig::start(HostProfile profile) {
  if (!agent_sshd_available()) return make_error("needs root, sshd, sudo and unshare");
  std::unique_ptr<AgentSshdRig> rig(new AgentSshdRig);
  rig->dir_ = std::make_unique<TempDir>("hz-agent-rig");
  rig->known_ = std::make_unique<KnownHostKeys>(rig->dir_->path() / "known.json");
  rig->host_ = std::make_unique<HostStubs>(std::move(profile), false);
  auto make = [](const std::string& prefix, const std::string& shell = "/bin/sh") -> std::unique_ptr<TestUser> {
    auto u = TestUser::create(prefix, shell);
    return u ? std::move(u).value() : nullptr;
  };
  auto& a = rig->accounts_;
  a.nopasswd = make("hzan");
  a.password = make("hzap");
  a.requiretty = make("hzar");
  a.no_sudo = make("hztty");
  a.no_shell = make("hzaf", "/bin/false");
  a.docker_nopass = make("hzad");
  // A failed creation was turned into a null pointer by make, so one check here covers all six
  // accounts.
  for (auto* u : {&a.nopasswd, &a.password, &a.requiretty, &a.no_sudo, &a.no_shell, &a.docker_nopass})
    if (!*u) return make_error("useradd a échoué");

  // The stub directory comes first, so a stub hides the system command of the same name. The path
  // is set twice: for the SSH sessions, and as secure_path for commands run through sudo.
  const std::string path = rig->host_->bin().string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  // The accounts no_sudo and no_shell have no line of their own here, so sudo refuses them.
  const std::string sudoers = "Defaults env_reset\n"
                              "Defaults secure_path=\"" + path + "\"\n"
                              "Defaults lecture=never\n"
                              "Defaults !syslog\n"
                              "Defaults:" + a.requiretty->name() + " requiretty\n"
                              "root ALL=(ALL:ALL) ALL\n" +
                              a.nopasswd->name() + " ALL=(ALL:ALL) NOPASSWD: ALL\n" + a.password->name() +
                              " ALL=(ALL:ALL) ALL\n" + a.requiretty->name() + " ALL=(ALL:ALL) ALL\n" +
                              a.docker_nopass->name() + " ALL=(ALL:ALL) NOPASSWD: /usr/bin/true, /usr/bin/sh, /bin/sh\n";
  SshdOptions o;
  o.extra_options = {"SetEnv=PATH=" + path};
  // A Match block reaches to the next Match or the end of the configuration, so it belongs in the
  // tail.
  o.config_tail = "Match User root\n  PermitRootLogin prohibit-password\n";
  o.private_mount_setup = rig->host_->namespace_setup(sudoers);
  auto s = SshdServer::start(o);
  if (!s) return s.error();
  rig->server_ = std::move(s).value();

  const std::string key = (rig->dir_->path() / "root_key").string();
  if (!make_key_pair(key, "ed25519", "")) return make_error("ssh-keygen a échoué");
  rig->root_key_ = read_text(key);
  if (auto st = rig->server_->authorize_key("root", read_text(key + ".pub")); !st) return st.error();
  return rig;
}

AgentSshdRig::~AgentSshdRig() {
  // Stops sshd before the members go, as dir_ would otherwise be destroyed while it still runs.
  // The pointer is null when the start failed earlier.
  if (server_) server_->stop();
}

void AgentSshdRig::add_to_vault(VaultPayload& payload) const {
  VaultSshKey k;
  k.id = "root-key";
  k.private_key = SecretString(root_key_);
  payload.ssh_keys.push_back(std::move(k));
  Connection root;
  root.id = "root";
  root.host = "127.0.0.1";
  root.port = port();
  root.username = "root";
  root.auth_method = "key";
  root.key_id = "root-key";
  payload.connections.push_back(std::move(root));
  const auto& a = accounts_;
  for (const auto* u : {&a.nopasswd, &a.password, &a.requiretty, &a.no_sudo, &a.no_shell, &a.docker_nopass}) {
    Connection c;
    c.id = (*u)->name();
    c.host = "127.0.0.1";
    c.port = port();
    c.username = (*u)->name();
    c.password = SecretString((*u)->password());
    payload.connections.push_back(std::move(c));
  }
}

SshTarget AgentSshdRig::target_for(const TestUser& user) const {
  return SshTarget{"127.0.0.1", user.name(), SshPassword{SecretString(user.password())}, server_->port()};
}

SshTarget AgentSshdRig::root_target() const {
  return SshTarget{"127.0.0.1", "root", SshPrivateKeyText{SecretString(root_key_)}, server_->port()};
}

fs::path AgentSshdRig::inside(const fs::path& p) const {
  // The leading slash is removed because joining an absolute path would replace the prefix:
  // /etc/sudoers becomes /proc/<pid>/root/etc/sudoers.
  return fs::path("/proc") / std::to_string(server_->pid()) / "root" / p.relative_path();
}

}  // namespace hz::test
