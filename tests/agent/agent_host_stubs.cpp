/*
 * Builds a pretend machine out of a temporary folder: small shell stubs stand in for the system
 * commands, plain files hold their state, and one log collects their calls. The constructor turns
 * a HostProfile into those files; set and unset change them afterwards, and because the stubs read
 * them at each call, a change takes effect at once. namespace_setup gives the shell text that lays
 * private mounts over /run, /root and /etc, so that the scripts leave these folders of the real
 * host alone. run_here puts both together for one script, with the stub folder as its whole PATH.
 */
#include "agent_host_stubs.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "sshd_fixture.hpp"

namespace hz::test {

namespace fs = std::filesystem;

namespace {

// Mode 0755: other accounts may enter the folders and run the stubs but not change them.
constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

// Good for paths without a single quote in them, as nothing is escaped.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Each name ends with its own line feed, because the stubs append to these files and compare whole
// lines. An empty list gives an empty file.
std::string join_lines(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + "\n";
  return s;
}

// Binding creates the socket file, and closing the descriptor does not remove it. That is enough
// for the stubs, which test with -S that it is a socket and do not connect.
bool make_socket_file(const fs::path& p) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // One byte less than the field is copied into a zeroed structure, so the path stays terminated.
  // A path longer than the field would be cut, so the temporary folder needs a short name.
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

bool private_namespaces_available() { return ::geteuid() == 0 && fs::exists("/usr/bin/unshare"); }

HostStubs::HostStubs(HostProfile profile, bool local_tools) : profile_(std::move(profile)) {
  // The test accounts have to pass through this folder to reach the stubs, which a private
  // temporary folder would not let them do.
  fs::permissions(dir_.path(), kOpen);
  fs::create_directories(bin());
  fs::create_directories(state());
  fs::create_directories(etc_upper());
  // An overlay needs an empty work folder on the same file system as its upper layer, so both live
  // in this temporary folder.
  fs::create_directories(dir_.path() / "etc-work");
  fs::permissions(bin(), kOpen);
  // Stubs run as the test accounts too and keep their state here.
  fs::permissions(state(), fs::perms::all);
  write_file(dir_.path() / "calls.log", "");
  // Mode 0666, because the stubs append to the log under whichever account runs them.
  fs::permissions(dir_.path() / "calls.log", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                fs::perms::others_exec));
  const HostProfile& p = profile_;
  set("uname_s", p.os);
  set("uname_m", p.arch);
  // These are flags: the stubs test whether the file exists, so switching one off means removing
  // the file, not writing another value.
  if (p.service_active) set("service_active", "");
  if (p.docker_for_everyone) set("docker_everyone", "");
  if (p.compose_v2) set("compose_v2", "");
  if (p.compose_up_fails) set("compose_up_fails", "");
  if (p.compose_down_fails) set("compose_down_fails", "");
  set("compose_files", p.compose_files);
  set("running", join_lines(p.running));
  set("stopped", join_lines(p.stopped));
  if (p.docker_socket) make_socket_file(dir_.path() / "docker.sock");

  write_stub("uname",
             "case \"$1\" in\n"
             "  -m) cat \"$S/uname_m\" ;;\n"
             "  *) cat \"$S/uname_s\" ;;\n"
             "esac\n");
  // A tool the profile lacks gets no stub at all. With the stub folder as the whole PATH in
  // run_here, the command is then really not found.
  if (p.systemctl)
    write_stub("systemctl",
               "for a in \"$@\"; do last=$a; done\n"
               "case \"$1\" in\n"
               "  is-active) [ -e \"$S/service_active\" ] ;;\n"
               "  enable|start|restart) : > \"$S/service_active\" ;;\n"
               "  stop|disable) rm -f \"$S/service_active\" ;;\n"
               "  *) exit 0 ;;\n"
               "esac\n");
  write_stub("journalctl",
             "echo 'halvex-ombix-agent[42]: démarrage'\n"
             "echo 'halvex-ombix-agent[42]: Ombix injoignable, nouvel essai dans 30 s'\n");
  // Shared by both compose stubs. A missing socket is reported before missing rights, so the two
  // errors stay apart. id is looked up through the PATH, so its local stub and HZ_AS_ROOT take
  // effect, while the other helpers have fixed paths. "down" writes the shortened list back into
  // the same file, which keeps the owner and mode that let other accounts write it.
  const std::string daemon =
      "access() { [ -e \"$S/docker_everyone\" ] || [ \"$(id -u)\" = 0 ] || "
      "id -Gn 2>/dev/null | /usr/bin/tr ' ' '\\n' | /bin/grep -qx docker; }\n"
      "daemon() {\n"
      "  [ -S /var/run/docker.sock ] || { echo 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock.' >&2; "
      "return 1; }\n"
      "  access || { echo 'permission denied while trying to connect to the Docker daemon socket' >&2; return 1; }\n"
      "}\n"
      // "-f file" options name the files (the update's way); without them compose.yml of the folder.
      "compose_run() {\n"
      "  files=\n"
      "  while [ \"$1\" = -f ]; do files=\"$files $2\"; shift 2; done\n"
      "  case \"$1\" in\n"
      "    version) echo 'Docker Compose version stub' ;;\n"
      "    pull) daemon || exit 1; echo 'halvex-ombix-agent Pulled' ;;\n"
      "    up)\n"
      "      daemon || exit 1\n"
      "      if [ -e \"$S/compose_up_fails\" ]; then echo 'Pulling halvex-ombix-agent'; "
      "echo 'Error response from daemon: pull access denied for halvex/ombix-agent'; exit 1; fi\n"
      "      [ -n \"$files\" ] || [ -f compose.yml ] || { echo 'no configuration file provided: not found'; exit 14; }\n"
      "      echo 'Container halvex-ombix-agent  Started'\n"
      "      echo halvex-ombix-agent >> \"$S/running\" ;;\n"
      "    down)\n"
      "      daemon || exit 1\n"
      "      if [ -e \"$S/compose_down_fails\" ]; then echo 'Error: network halvex-ombix-agent_default busy'; exit 1; fi\n"
      "      /bin/grep -vx halvex-ombix-agent \"$S/running\" > \"$S/running.new\"; "
      "/bin/cat \"$S/running.new\" > \"$S/running\"; /bin/rm -f \"$S/running.new\"\n"
      "      echo 'Container halvex-ombix-agent  Removed' ;;\n"
      "    *) exit 0 ;;\n"
      "  esac\n"
      "}\n";
  // ps adds the stopped containers only for -a, and compose fails like a docker without the plugin
  // until compose_v2 is set. Both are decided at run time, so a test can change them between two
  // scripts.
  if (p.docker)
    write_stub("docker", daemon +
                             "case \"$1\" in\n"
                             "  info) daemon || exit 1; echo 'Server Version: stub' ;;\n"
                             "  ps) daemon || exit 1; cat \"$S/running\"; [ \"$2\" = -a ] && cat \"$S/stopped\"; exit 0 ;;\n"
                             "  compose) shift; [ -e \"$S/compose_v2\" ] || { echo \"docker: 'compose' is not a docker "
                             "command.\" >&2; exit 1; }; compose_run \"$@\" ;;\n"
                             "  logs) daemon || exit 1; echo 'agent: Ombix injoignable (délai dépassé)' ;;\n"
                             "  inspect) daemon || exit 1; cat \"$S/compose_files\" ;;\n"
                             "  *) exit 0 ;;\n"
                             "esac\n");
  if (p.compose_v1) write_stub("docker-compose", daemon + "compose_run \"$@\"\n");
  // run_here leaves nothing but the stub folder in the PATH, so the real tools the scripts need
  // are linked into it. Anything not in the list is missing for them, even when the host has it.
  if (local_tools) {
    for (const char* tool : {"grep", "cat", "mkdir", "chmod", "rm", "mktemp", "tr", "true", "dd"}) {
      for (const char* dir : {"/bin/", "/usr/bin/"}) {
        const fs::path real = fs::path(dir) / tool;
        if (fs::exists(real)) {
          fs::create_symlink(real, bin() / tool);
          // The first folder that has the tool wins. Going on would try to create the same link
          // twice where both folders hold it, and that throws.
          break;
        }
      }
    }
    set("uid", std::to_string(p.uid));
    // The uid comes from the profile unless HZ_AS_ROOT is set. A script can so pass for an
    // ordinary account while the test process is root.
    write_stub("id",
               "case \"$1\" in\n"
               "  -u) if [ -n \"$HZ_AS_ROOT\" ]; then echo 0; else cat \"$S/uid\"; fi ;;\n"
               "  -un) echo stub ;;\n"
               "  *) echo users ;;\n"
               "esac\n");
    // Drops a leading -n, marks the environment and runs the command in its own place. No right
    // changes hands; the mark only makes id answer 0, for example to the docker stub started this
    // way.
    if (p.sudo == HostProfile::Sudo::without_password)
      write_stub("sudo", "[ \"$1\" = -n ] && shift\nHZ_AS_ROOT=1; export HZ_AS_ROOT\nexec \"$@\"\n");
    if (p.sudo == HostProfile::Sudo::with_password)
      write_stub("sudo", "echo 'sudo: a password is required' >&2\nexit 1\n");
    // Present but failing at each call: the check scripts look for the tool, and nothing is
    // downloaded in these runs.
    if (p.curl) write_stub("curl", "exit 1\n");
    if (p.wget) write_stub("wget", "exit 1\n");
  }
}

HostStubs::~HostStubs() = default;

// The call is logged before the body runs, so commands that fail appear in the log too. Arguments
// are joined by spaces, which gives lines such as "docker compose up -d" that the tests search
// for.
void HostStubs::write_stub(const std::string& name, const std::string& body) {
  const fs::path path = bin() / name;
  write_file(path, "#!/bin/sh\nS=" + quoted(state()) + "\necho \"" + name + " $*\" >> " +
                       quoted(dir_.path() / "calls.log") + "\n" + body);
  fs::permissions(path, kOpen);
}

std::string HostStubs::calls() const { return read_file(dir_.path() / "calls.log"); }

void HostStubs::set(const std::string& name, const std::string& value) {
  // "Linux" becomes "Linux\n", a value that already ends its line is kept, and an empty one stays
  // empty. An added line feed there would put a blank name into the running list.
  write_file(state() / name, value.empty() || value.ends_with("\n") ? value : value + "\n");
  // Mode 0666, because a stub run by another account may have to rewrite the file.
  fs::permissions(state() / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
}

void HostStubs::unset(const std::string& name) {
  std::error_code ec;
  // The error code overload keeps quiet about a flag that was not set.
  fs::remove(state() / name, ec);
}

bool HostStubs::has(const std::string& name) const { return fs::exists(state() / name); }

// The text must run as root inside a private mount namespace; elsewhere it would mount over the
// host's own folders. Its set -e stops at the first failed step, so the lines that write to /etc
// are not reached when the overlay could not be mounted.
std::string HostStubs::namespace_setup(const std::string& sudoers) const {
  const fs::path d = dir_.path();
  std::string s = "set -e\n";
  s += "mount -t tmpfs -o mode=0755 hz-run /run\n";
  s += "mkdir -p /run/sshd /run/sudo /run/lock\n";
  // What root writes in its home (the Docker agent's folder) stays here too.
  s += "mount -t tmpfs -o mode=0700 hz-root /root\n";
  // The existence of this folder is the usual sign that systemd runs as init. The fresh tmpfs on
  // /run hides the host's, so without this line the machine looks as if it had no systemd.
  if (profile_.systemd_running) s += "mkdir -p /run/systemd/system\n";
  // The stubs look under /var/run, which is normally a link to /run, so the socket is found there
  // as well.
  if (profile_.docker_socket) s += "ln -s " + quoted(d / "docker.sock") + " /run/docker.sock\n";
  // The host's lock files of the account database (a useradd of another test meanwhile) are
  // hidden by whiteouts in a layer above /etc, so usermod and the like here never wait on them.
  s += "mkdir -p " + quoted(d / "etc-hide") + "\n";
  // A character device numbered 0 0 is how an overlay marks a deleted name. The folder comes first
  // in lowerdir and so lies above the real /etc. The test for an existing file lets the setup run
  // again on the same host, as several scripts in a row do.
  for (const char* lock : {"passwd.lock", "group.lock", "shadow.lock", "gshadow.lock", ".pwd.lock", "subuid.lock",
                           "subgid.lock"})
    s += "[ -e " + quoted(d / "etc-hide" / lock) + " ] || mknod " + quoted(d / "etc-hide" / lock) + " c 0 0\n";
  // Changes to /etc land in etc-upper. That folder outlives the namespace, so a later run of the
  // same host finds them again and a test can read them from outside.
  s += "mount -t overlay hz-etc -o lowerdir=" + (d / "etc-hide").string() + ":/etc,upperdir=" +
       (d / "etc-upper").string() + ",workdir=" + (d / "etc-work").string() + " /etc\n";
  // Written by hand: groupadd would honour a lock file that a useradd of the host holds meanwhile.
  s += "grep -q '^docker:' /etc/group || echo 'docker:x:64990:' >> /etc/group\n";
  // The group gets an entry in the shadow file too, under the same guard, so a repeated run adds
  // no second line.
  s += "grep -q '^docker:' /etc/gshadow || echo 'docker:!::' >> /etc/gshadow\n";
  if (!sudoers.empty()) {
    // Written from here at once, then copied by the shell once the overlay is in place.
    // Redirecting into the existing file keeps its owner and mode, about which sudo is strict. The
    // host's extra rules are removed so that the given text alone decides.
    write_file(d / "sudoers", sudoers);
    s += "cat " + quoted(d / "sudoers") + " > /etc/sudoers\n";
    s += "rm -f /etc/sudoers.d/*\n";
  }
  // The setup ends here; the commands that follow handle their own failures and must not be cut
  // short by one.
  s += "set +e\n";
  return s;
}

std::string HostStubs::run_here(const std::string& script, const fs::path& home, const std::string& shell) const {
  // The environment is emptied, so nothing of the test process reaches the script except PATH and
  // HOME. These two are not quoted, so neither path may contain a space. The shell reads the
  // script from its input through -s, which keeps it free of any further quoting.
  const std::string inner = "exec 2>&1\n" + namespace_setup() + "cd " + quoted(home) + "\nexec /usr/bin/env -i PATH=" +
                            bin().string() + " HOME=" + home.string() + " " + shell + " -s 2>&1\n";
  std::string out;
  // The exit status is not used: callers judge a run by its markers, and errors are in the same
  // text because both streams are joined. Private propagation keeps the mounts out of the host's
  // namespace, and they vanish with the last process in it.
  run_program({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", inner}, script, &out);
  return out;
}

}  // namespace hz::test
