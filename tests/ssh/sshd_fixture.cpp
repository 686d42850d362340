/*
 * Creates throwaway system accounts and a private sshd on loopback, driving the system tools by
 * fork and execv. Starting a server makes its folder, then a host key, then a config, then the
 * process; a restart repeats the later steps on the port already chosen. The pid kept by launch()
 * is what stop() and the process walk work from, and it is -1 while nothing runs. Destruction
 * stops the daemon before its folder goes away.
 */
#include "sshd_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/encoding.hpp"
#include "common/random.hpp"
#include "support/files.hpp"
#include "support/loopback.hpp"

namespace hz::test {

namespace fs = std::filesystem;

namespace {

std::string random_hex(std::size_t bytes) { return hex_encode(random_bytes(bytes)); }

// The local port of a connection that was accepted and closed again; 0 when refused.
std::uint16_t port_accepts(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::uint16_t local = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    sockaddr_in l{};
    socklen_t len = sizeof l;
    // The kernel picks the local port during connect. sshd logs that same number as the peer's
    // port, which lets launch() find this very probe in the log.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&l), &len) == 0) local = ntohs(l.sin_port);
  }
  ::close(s);
  return local;
}

}  // namespace

using test::read_file;

bool sshd_fixture_available() {
  return ::geteuid() == 0 && fs::exists("/usr/sbin/sshd") && fs::exists("/usr/sbin/useradd") &&
         fs::exists("/usr/bin/ssh-keygen");
}

int run_program(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC drops the child's spare pipe ends at execv, while the dup2 copies on 0 and 1 stay
  // open. Without it the child would hold a write end of its own stdin and never see end of file.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return -1;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (!input.empty()) {
    std::size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = ::write(in_pipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  ::close(in_pipe[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    // Reading ends at 0, when the last write end is closed; that is why the parent closes its own
    // copy of out_pipe[1] first.
    const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  if (output) *output = std::move(out);
  // A child ended by a signal gives -1, and a failed execv shows up as 127, so 0 means the program
  // itself reported success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<std::unique_ptr<TestUser>> TestUser::create(const std::string& prefix, const std::string& shell) {
  std::unique_ptr<TestUser> u(new TestUser);
  u->name_ = prefix + random_hex(5);
  u->password_ = random_hex(12);
  // The account files are locked while another test adds or removes its own: try again a while.
  int added = -1;
  // Any non-zero status is retried, not just a locked file: 100 attempts with 99 pauses of 50 ms,
  // so a lasting failure costs about 5 seconds.
  for (int attempt = 0; attempt < 100 && added != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    added = run_program({"/usr/sbin/useradd", "-m", "-s", shell, u->name_});
  }
  if (added != 0) {
    auto failed = make_error("useradd " + u->name_ + " a échoué");
    // An empty name tells the destructor that there is no account to remove. The message is built
    // first because it uses the name.
    u->name_.clear();
    return failed;
  }
  u->home_ = fs::path("/home") / u->name_;
  std::string line;
  if (run_program({"/usr/bin/getent", "passwd", u->name_}, {}, &line) == 0) {
    // name:x:uid:gid:gecos:home:shell
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
    // Field 5, counted from 0, is the home. The /home guess above stays when the lookup fails or
    // the line is too short.
    if (f.size() >= 6) u->home_ = f[5];
  }
  int set = -1;
  for (int attempt = 0; attempt < 100 && set != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The password travels over stdin, so it does not appear in the process list as an argument
    // would.
    set = run_program({"/usr/sbin/chpasswd"}, u->name_ + ":" + u->password_ + "\n");
  }
  // The name is still set here, so dropping u deletes the account that useradd already made.
  if (set != 0) return make_error("chpasswd " + u->name_ + " a échoué");
  return u;
}

TestUser::~TestUser() {
  if (name_.empty()) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int rc = run_program({"/usr/sbin/userdel", "-r", "-f", name_});
    // 6: no such user (any more); 12: the home could not be removed, the account is gone.
    if (rc == 0 || rc == 6 || rc == 12) return;
  }
}

Result<std::unique_ptr<SshdServer>> SshdServer::start(SshdOptions options) {
  std::unique_ptr<SshdServer> s(new SshdServer);
  s->options_ = std::move(options);
  s->dir_ = fs::temp_directory_path() / ("hz-sshd-" + random_hex(6));
  fs::create_directories(s->dir_ / "authorized_keys");
  // sshd opens a user's authorized_keys file with that user's rights, so other accounts must be
  // able to enter and read both folders.
  fs::permissions(s->dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(s->dir_ / "authorized_keys", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
  fs::create_directories("/run/sshd");
  if (auto st = s->make_host_key(); !st) return st.error();
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Another process can take the port between this pick and sshd's bind. Each attempt therefore
    // picks again and rewrites the config, which carries the number.
    s->port_ = static_cast<std::uint16_t>(free_loopback_port());
    if (!s->write_config()) continue;
    if (s->launch()) return s;
  }
  return make_error("sshd n'a pas démarré : " + s->log());
}

SshdServer::~SshdServer() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string SshdServer::log() const { return read_file(dir_ / "sshd.log"); }

Status SshdServer::make_host_key() {
  const auto key = dir_ / "host_key";
  std::error_code ec;
  // ssh-keygen asks before it overwrites an existing key, so the old pair must be gone when a
  // restart wants a new one.
  fs::remove(key, ec);
  fs::remove(fs::path(key.string() + ".pub"), ec);
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", options_.host_key_type, "-N", "", "-f",
                                   key.string()};
  if (options_.host_key_type == "rsa") {
    // Index 4 is just behind the type, giving "-t rsa -b 2048 -N ...".
    argv.insert(argv.begin() + 4, {"-b", "2048"});
  }
  if (run_program(argv) != 0) return make_error("ssh-keygen a échoué");
  // sshd refuses a private host key that group or others can read.
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  return {};
}

Status SshdServer::write_config() {
  std::ofstream c(dir_ / "sshd_config", std::ios::trunc);
  // The %u in AuthorizedKeysFile becomes the login name, matching the file authorize_key() writes.
  // StrictModes no skips the ownership and mode checks on that path, which a world-writable
  // temporary folder above it would fail.
  c << "Port " << port_ << "\n"
    << "ListenAddress 127.0.0.1\n"
    << "HostKey " << (dir_ / "host_key").string() << "\n"
    << "PidFile " << (dir_ / "sshd.pid").string() << "\n"
    << "UsePAM no\n"
    << "PasswordAuthentication yes\n"
    << "KbdInteractiveAuthentication no\n"
    << "PubkeyAuthentication yes\n"
    << "PermitRootLogin no\n"
    << "StrictModes no\n"
    << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "/%u\n"
    << (options_.sftp_subsystem.empty() ? std::string() : "Subsystem sftp " + options_.sftp_subsystem + "\n")
    << "LogLevel VERBOSE\n"
    << "MaxStartups 100\n"
    << "MaxSessions 50\n"
    << "MaxAuthTries 20\n"
    << "UseDNS no\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "AcceptEnv none\n";
  // The tail has to come last: a Match block runs to the next Match or the end of the file and
  // would swallow global lines written after it.
  if (!options_.config_tail.empty()) c << options_.config_tail << "\n";
  return c ? Status{} : Status(make_error("sshd_config impossible à écrire"));
}

Status SshdServer::launch() {
  // -D keeps sshd in the foreground, so the forked pid is the listener itself and can be waited
  // for and signalled.
  std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-f", (dir_ / "sshd_config").string(), "-E",
                                   (dir_ / "sshd.log").string()};
  // sshd reads -o values before the config file and keeps the first value of a single-valued
  // keyword, so these win over the lines of write_config().
  for (const auto& o : options_.extra_options) {
    argv.push_back("-o");
    argv.push_back(o);
  }
  // After sh -c, the script's $0 is /usr/sbin/sshd and $@ is the rest of its arguments. unshare
  // and exec both replace the process without forking, so the pid stays valid.
  if (!options_.private_mount_setup.empty())
    argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                               options_.private_mount_setup + "\nexec \"$0\" \"$@\""});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return make_error("fork a échoué");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  // One 10 second limit covers both the wait for the port and the wait for the log line below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has just been reaped, so its pid may be reused; -1 keeps stop() from signalling
      // a stranger.
      pid_ = -1;
      return make_error("sshd s'est arrêté au démarrage");
    }
    if (const auto probe = port_accepts(port_)) {
      // sshd logs the probe's connection after the fact; tests that compare the log must not
      // see those lines arrive late, so start() returns once the probe's last line is there.
      const std::string last = "by 127.0.0.1 port " + std::to_string(probe);  // "Connection closed by ..."
      // The line end after the number matters: a probe from port 4321 must not match a line about
      // 43210.
      auto logged = [&] {
        const std::string l = log();
        return l.find(last + "\r") != std::string::npos || l.find(last + "\n") != std::string::npos;
      };
      // Running out of time here still counts as started, since the port has already accepted a
      // connection.
      while (std::chrono::steady_clock::now() < deadline && !logged())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop();
  return make_error("sshd n'écoute pas");
}

std::vector<pid_t> SshdServer::connection_pids() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  std::vector<std::pair<pid_t, pid_t>> all;  // (pid, ppid)
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    // The command name in parentheses may itself hold spaces or ')', so the last ')' is the
    // anchor. "812 (a) b) S 640 ..." leaves "S 640 ...", hence parent 640.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::stringstream ss(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    ss >> state >> ppid;
    all.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid));
  }
  // Every descendant of the listener: the monitor, the user's privilege-separated child, the shell.
  std::vector<pid_t> frontier = {pid_};
  // Walks down from the listener over one snapshot of /proc. A process has a single parent, so it
  // is added once; processes born after the snapshot are missed.
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (auto [pid, ppid] : all)
      if (ppid == parent) {
        out.push_back(pid);
        frontier.push_back(pid);
      }
  }
  return out;
}

Status SshdServer::authorize_key(const std::string& user, const std::string& public_key_line) {
  const auto p = dir_ / "authorized_keys" / user;
  std::ofstream f(p, std::ios::app);
  // Appending with exactly one line end keeps a second key for the same user on its own line.
  f << public_key_line << (public_key_line.ends_with("\n") ? "" : "\n");
  // Closing flushes, so a write that fails only then is still seen by the check of f below.
  f.close();
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  return f ? Status{} : Status(make_error("authorized_keys impossible à écrire"));
}

// The new options go in before the key and config are made, as both read options_. Without
// new_host_key the old key file stays, even if the options name another type.
Status SshdServer::restart(bool new_host_key, std::optional<SshdOptions> options) {
  stop();
  if (options) options_ = std::move(*options);
  if (new_host_key)
    if (auto st = make_host_key(); !st) return st;
  if (auto st = write_config(); !st) return st;
  // The old listener's port can take a moment to be free again.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (launch()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return make_error("sshd n'a pas redémarré : " + log());
}

void SshdServer::stop() {
  if (pid_ <= 0) return;
  // Sessions must be found while the listener lives: once it exits they get another parent and can
  // no longer be reached from pid_.
  for (pid_t child : connection_pids()) ::kill(child, SIGKILL);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace hz::test

namespace hz::test {

bool make_key_pair(const std::string& path, const std::string& type, const std::string& passphrase, bool pem) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(path + ".pub", ec);
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C",
                                   "test " + type, "-f", path};
  if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "2048"});
  // With rsa and pem both set the result is "-q -m PEM -t rsa -b 2048 -N ...".
  if (pem) argv.insert(argv.begin() + 2, {"-m", "PEM"});
  return run_program(argv) == 0;
}

std::string read_text(const std::string& path) { return read_file(path); }

}  // namespace hz::test
