#pragma once
// A pretend managed host for the agent scripts: stub uname, systemctl, journalctl, docker and
// docker-compose (and, for scripts run here rather than over SSH, id, sudo, curl and wget) in one
// folder, each logging its arguments to calls.log and answering from files of a state folder.
// The fixed paths the scripts test (/run/systemd/system, /var/run/docker.sock, /etc) only ever
// change inside a private mount namespace: nothing outside the test's folder keeps a trace.
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace hz::test {

struct HostProfile {
  std::string os = "Linux";     // uname -s
  std::string arch = "x86_64";  // uname -m
  bool systemctl = true;
  bool systemd_running = true;  // /run/systemd/system exists
  bool service_active = false;
  bool docker = false;           // the docker command exists
  bool docker_socket = false;    // /var/run/docker.sock is a socket
  bool docker_for_everyone = false;  // otherwise root and members of the group docker only
  bool compose_v2 = false;       // "docker compose version" answers
  bool compose_v1 = false;       // the docker-compose command exists
  std::vector<std::string> running;  // docker ps
  std::vector<std::string> stopped;  // docker ps -a adds these
  bool compose_up_fails = false;
  bool compose_down_fails = false;
  std::string compose_files;  // the container's compose label (docker inspect)

  // Only for scripts run here (the account and its sudo are real over SSH).
  unsigned uid = 1000;
  enum class Sudo { absent, without_password, with_password } sudo = Sudo::absent;
  bool curl = true;
  bool wget = false;
};

class HostStubs {
 public:
  explicit HostStubs(HostProfile profile, bool local_tools);
  HostStubs(const HostStubs&) = delete;
  HostStubs& operator=(const HostStubs&) = delete;
  ~HostStubs();

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path state() const { return dir_.path() / "state"; }
  std::filesystem::path etc_upper() const { return dir_.path() / "etc-upper"; }
  // Every stub call so far, one "name args" line each.
  std::string calls() const;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  bool has(const std::string& name) const;

  // Shell lines that, run as root in a fresh private mount namespace, put the fixed paths in
  // place: /run and /etc overlaid (writes to /etc land in etc_upper()), the docker group,
  // the systemd folder and the Docker socket as the profile says.
  std::string namespace_setup(const std::string& sudoers = {}) const;

  // Runs the script on the standard input of shell (dash by default) as root in such a
  // namespace, with PATH the stub folder only and HOME home; answers stdout and stderr.
  std::string run_here(const std::string& script, const std::filesystem::path& home,
                       const std::string& shell = "/bin/dash") const;

 private:
  void write_stub(const std::string& name, const std::string& body);

  HostProfile profile_;
  TempDir dir_{"hz-agent-host"};
};

// unshare and root: the namespace can be made.
bool private_namespaces_available();

}  // namespace hz::test
