#pragma once
// A real OpenSSH sshd on 127.0.0.1 for tests: its own folder, config, host key and log, started by
// its absolute path and stopped by its pid; test users made with a random password per run.
// Needs root (useradd, sshd); callers skip when sshd_fixture_available() is false.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "support/files.hpp"

namespace hz::test {

// Root, /usr/sbin/sshd, useradd and ssh-keygen present.
bool sshd_fixture_available();

// Runs argv (no shell) with optional stdin text; answers the exit status and collects stdout.
int run_program(const std::vector<std::string>& argv, const std::string& input = {}, std::string* output = nullptr);

// A system user with a home, a login shell (/bin/sh unless told) and a random password; removed
// (with its home) when dropped.
class TestUser {
 public:
  static Result<std::unique_ptr<TestUser>> create(const std::string& prefix = "hzt",
                                                  const std::string& shell = "/bin/sh");
  ~TestUser();
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  TestUser() = default;
  std::string name_, password_;
  std::filesystem::path home_;
};

struct SshdOptions {
  std::string host_key_type = "ed25519";  // ssh-keygen -t
  std::vector<std::string> extra_options;  // each passed as -o VALUE (e.g. "Ciphers=aes128-cbc")
  std::string config_tail;                  // appended at the end (Match blocks)
  std::string sftp_subsystem = "internal-sftp";  // the `Subsystem sftp` command; empty: none offered
  // Shell lines run as root in a private mount namespace (unshare --mount) just before sshd
  // replaces that shell (same pid); sshd and every session then see those mounts, nothing else does.
  std::string private_mount_setup = {};
};

class SshdServer {
 public:
  static Result<std::unique_ptr<SshdServer>> start(SshdOptions options = {});
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string log() const;

  // Lets the public key line in for the user (AuthorizedKeysFile lives in the fixture folder).
  Status authorize_key(const std::string& user, const std::string& public_key_line);
  // Stops and starts again on the same port; new_host_key makes a fresh host key first.
  Status restart(bool new_host_key, std::optional<SshdOptions> options = std::nullopt);
  // Every process serving connections (all descendants of the listener).
  std::vector<pid_t> connection_pids() const;
  void stop();

 private:
  SshdServer() = default;
  Status write_config();
  Status make_host_key();
  Status launch();

  SshdOptions options_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Generates a key pair with ssh-keygen (comment "test <type>"); pem writes the PEM form.
bool make_key_pair(const std::string& path, const std::string& type, const std::string& passphrase,
                   bool pem = false);
std::string read_text(const std::string& path);

// A folder under the temporary folder, removed when dropped.
}  // namespace hz::test
