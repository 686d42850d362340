#pragma once
// The agent-server side of a deployment test: a plain HTTP server on 127.0.0.1 that hands out a
// stub installer at /get (or answers 404) and hears the installer announce its token at /online,
// and the deployment's port onto it: registrations, machine status and deletions, all logged.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "agent/agent_deploy.hpp"
#include "agent_host_stubs.hpp"

namespace hz::test {

// A stub Ombix installer: writes its token (0600) and unit under /etc, enables the service with
// systemctl, and for mode "ok" posts its token to online_url; "fails" exits 1, "silent" never
// calls back. With "--uninstall" it removes all of it.
std::string stub_installer_text(const std::string& mode, const std::string& online_url);

class AgentServerFake {
 public:
  // host: the stub host, whose running containers count as a Docker agent online.
  explicit AgentServerFake(HostStubs& host);
  ~AgentServerFake();

  std::uint16_t port() const { return port_; }
  AgentServerPort port_onto();

  // The installer: "ok" installs and comes online, "silent" installs and never calls back,
  // "fails" prints an error and exits 1, "missing" is a 404.
  void set_installer(std::string mode);
  void set_compose(std::string text) { std::lock_guard l(m_); compose_ = std::move(text); }
  void set_native_install(bool offered) { std::lock_guard l(m_); native_ = offered; }

  // "POST /machines name", "GET /machines/m1", "DELETE /machines/m1", "GET /get", "POST /online <token>".
  std::vector<std::string> log() const;
  std::vector<std::string> tokens() const;  // the tokens handed out, in order

 private:
  void serve();
  std::string answer(const std::string& method, const std::string& path, const std::string& body, int& status);

  HostStubs& host_;
  mutable std::mutex m_;
  std::vector<std::string> log_;
  std::vector<std::string> tokens_;
  std::map<std::string, std::string> token_of_;  // machine id -> token
  std::map<std::string, bool> online_;           // token -> announced
  std::map<std::string, bool> docker_;           // machine id -> Docker kind
  std::string installer_ = "ok";
  std::string compose_ = "services:\n  agent:\n    image: halvex/ombix-agent:1\n";
  bool native_ = true;
  int next_ = 0;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace hz::test
