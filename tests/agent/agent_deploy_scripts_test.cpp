// The deployment scripts run here under dash (and bash where it matters) against stub commands,
// in a private mount namespace: the markers each kind of machine gives and what the readers make
// of them; the compose file written byte for byte, private; the Docker start and clean-up
// reporting what really happened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "agent/agent_deploy_scripts.hpp"
#include "agent_host_stubs.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using test::HostProfile;
using test::HostStubs;

// Only the permission bits come back. A path that cannot be read gives 0, so a missing file fails
// a comparison with 0600 instead of passing unnoticed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The tests share one pattern: build a HostStubs from a profile, run a script with home_ as HOME,
// then check the text it printed. Within one test, home_ outlives the single hosts, so a folder
// written by one run is still there for the next one.
class AgentScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // run_here enters its own mount namespace through unshare and mounts over /run, /root and /etc
    // there, which an ordinary account may not do. Without that right the tests are skipped rather
    // than failed.
    if (!test::private_namespaces_available()) GTEST_SKIP() << "needs root and unshare";
    fs::create_directories(home_.path());
  }
  test::TempDir home_{"hz-agent-home"};
};

// One row of the check table. The marker is required in every row; a null outcome means that the
// reader's answer is not compared for that machine, and "ok" means that no error text is expected.
struct CheckCase {
  const char* what;
  HostProfile profile;
  bool docker;
  const char* marker;
  const char* outcome;  // the reader's text, or "ok"
};

// The callback edits a default profile, so a row states only what differs from the default machine
// and stays valid when a field is added to HostProfile.
HostProfile with(std::function<void(HostProfile&)> f) {
  HostProfile p;
  f(p);
  return p;
}

TEST_F(AgentScripts, EachKindOfMachineGivesItsMarkerAndTheReadersText) {
  // The readers are given "alice" as the account name, which is why that name appears in the
  // expected texts although the id stub answers "stub" for -un.
  const CheckCase cases[] = {
      {"32-bit ARM", with([](auto& p) { p.arch = "armv7l"; }), false, "HALVEX_BAD_ARCH",
       "Architecture non prise en charge par l'agent natif (amd64 ou arm64) : choisissez Docker."},
      {"no systemd running", with([](auto& p) { p.systemd_running = false; }), false, "HALVEX_NO_SYSTEMD",
       "systemd est absent de cette machine : l'agent natif en a besoin. Choisissez l'agent Docker."},
      {"no systemctl", with([](auto& p) { p.systemctl = false; }), false, "HALVEX_NO_SYSTEMD",
       "systemd est absent de cette machine : l'agent natif en a besoin. Choisissez l'agent Docker."},
      {"not root, no sudo", with([](auto& p) { p.uid = 1000; }), false, "HALVEX_NO_ROOT",
       "Le compte « alice » n'est pas root et sudo n'est pas installé : l'installation de l'agent (service système) "
       "est impossible avec ce compte."},
      {"only wget", with([](auto& p) { p.uid = 0; p.curl = false; p.wget = true; }), false, "HALVEX_WGET", "ok"},
      {"no fetch tool", with([](auto& p) { p.uid = 0; p.curl = false; }), false, "HALVEX_NO_FETCH",
       "Ni curl ni wget ne sont installés : installez-en un (ex. apt install curl) puis relancez."},
      {"running service", with([](auto& p) { p.uid = 0; p.service_active = true; }), false, "HALVEX_AGENT_EXISTS",
       "Un agent Ombix est déjà présent sur cette machine (service ou conteneur). Rien n'a été modifié."},
      {"running container seen through sudo",
       with([](auto& p) {
         // The sudo stub exports HZ_AS_ROOT, the id stub then answers 0, and the docker stub opens
         // its daemon to uid 0. The agent is the second name in the list, behind "db", so a check
         // of the first line alone would miss it.
         p.sudo = HostProfile::Sudo::without_password;
         p.docker = p.docker_socket = true;
         p.running = {"db", "halvex-ombix-agent"};
       }),
       false, "HALVEX_AGENT_EXISTS",
       "Un agent Ombix est déjà présent sur cette machine (service ou conteneur). Rien n'a été modifié."},
      {"container not looked at when sudo asks a password",
       with([](auto& p) {
         // The stub daemon is open to everyone here and would list the agent, yet the expected
         // marker is the one for the sudo password. The row fixes that the password question comes
         // first and that the container does not turn the answer into an existing agent.
         p.sudo = HostProfile::Sudo::with_password;
         p.docker = p.docker_socket = p.docker_for_everyone = true;
         p.running = {"halvex-ombix-agent"};
       }),
       false, "HALVEX_SUDO_PASSWORD", "ok"},
      {"not Linux", with([](auto& p) { p.os = "Darwin"; }), true, "HALVEX_NOT_LINUX",
       "L'agent Ombix ne fonctionne que sur Linux."},
      {"no docker", with([](auto&) {}), true, "HALVEX_NO_DOCKER", nullptr},
      {"daemon down", with([](auto& p) { p.docker = true; }), true, "HALVEX_DOCKER_DOWN",
       "Le service Docker ne tourne pas sur cette machine (socket absent) : démarrez-le (systemctl start docker) "
       "puis relancez."},
      {"daemon down, root", with([](auto& p) { p.docker = true; p.uid = 0; }), true, "HALVEX_DOCKER_DOWN", nullptr},
      {"no access, no sudo", with([](auto& p) { p.docker = p.docker_socket = true; }), true, "HALVEX_NO_ACCESS",
       "Le compte « alice » ne peut pas utiliser Docker. Il faut que le service Docker soit démarré ET que le compte "
       "soit root, membre du groupe docker (sudo usermod -aG docker alice, puis se reconnecter) ou autorisé à sudo "
       "sans mot de passe."},
      {"no access, sudo asks a password",
       with([](auto& p) { p.docker = p.docker_socket = true; p.sudo = HostProfile::Sudo::with_password; }), true,
       "HALVEX_NEED_GROUP_PASS", nullptr},
      {"compose v1 only", with([](auto& p) { p.docker = p.docker_socket = p.docker_for_everyone = p.compose_v1 = true; }),
       true, "HALVEX_COMPOSE_V1", "ok"},
      {"no compose", with([](auto& p) { p.docker = p.docker_socket = p.docker_for_everyone = true; }), true,
       "HALVEX_NO_COMPOSE", "Docker Compose est absent : installez le paquet docker-compose-plugin puis relancez."},
      {"stopped container",
       with([](auto& p) {
         // The docker stub prints the stopped list only when the argument after ps is -a, so this
         // marker depends on the script asking for stopped containers too.
         p.docker = p.docker_socket = p.docker_for_everyone = p.compose_v2 = true;
         p.stopped = {"halvex-ombix-agent"};
       }),
       true, "HALVEX_AGENT_EXISTS",
       "Un agent Ombix est déjà présent sur cette machine (conteneur « halvex-ombix-agent »). Rien n'a été modifié."},
      {"docker through sudo",
       with([](auto& p) { p.docker = p.docker_socket = p.compose_v2 = true; p.sudo = HostProfile::Sudo::without_password; }),
       true, "HALVEX_ACCESS_SUDO", "ok"},
  };
  // Each row gets new stubs, so flags and call logs do not carry over from one machine to the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostStubs host(c.profile, true);
    const std::string out = host.run_here(c.docker ? docker_check_script() : native_check_script(), home_.path());
    EXPECT_TRUE(has_marker_line(out, c.marker)) << out;
    // The marker has been checked by now; rows without an outcome stop here.
    if (!c.outcome) continue;
    std::string got = "ok";
    if (c.docker) {
      // When the markers ask for the docker group, parse_docker_check is not called and the result
      // stays "ok". A row that expects an error text therefore also proves that no group was asked
      // for.
      if (need_group_from_markers(out) == GroupNeed::none)
        if (auto r = parse_docker_check(out, "alice"); !r) got = r.message();
    } else if (auto r = parse_native_check(out, "alice"); !r) {
      got = r.message();
    }
    EXPECT_EQ(got, c.outcome) << out;
  }
}

TEST_F(AgentScripts, CurlWinsOverWgetAndComposeV1IsUsedWhenAlone) {
  // The profile keeps curl and adds wget, so both stubs are in the PATH and the preference of the
  // script decides. The stubs download nothing; being found is enough for this check.
  HostStubs both(with([](auto& p) { p.uid = 0; p.wget = true; }), true);
  auto native = parse_native_check(both.run_here(native_check_script(), home_.path()), "root");
  ASSERT_TRUE(native.ok()) << native.message();
  EXPECT_EQ(native->fetch, FetchTool::curl);
  EXPECT_EQ(native->sudo, SudoMode::root);

  // The parsed result of the check is passed on to the start script, so this half also covers the
  // hand-over: the command found by the check has to be the one that is run.
  HostStubs v1(with([](auto& p) { p.docker = p.docker_socket = p.docker_for_everyone = p.compose_v1 = true; }), true);
  const std::string check = v1.run_here(docker_check_script(), home_.path());
  auto docker = parse_docker_check(check, "alice");
  ASSERT_TRUE(docker.ok()) << docker.message() << "\n" << check;
  EXPECT_EQ(docker->command, "docker-compose");
  EXPECT_FALSE(docker->sudo);
  // The compose stub refuses "up" with status 14 when it is given no -f option and finds no
  // compose.yml in the current folder. The file must therefore be written before the start script
  // runs.
  v1.run_here(*compose_write_script("services: {}\n"), home_.path());
  const std::string out = v1.run_here(docker_start_script(*docker), home_.path());
  EXPECT_TRUE(has_marker_line(out, "HALVEX_EXIT=0")) << out;
  // HALVEX_EXIT=0 tells that the start worked but not which program did it; the call log shows
  // that it was the v1 command.
  EXPECT_NE(v1.calls().find("docker-compose up -d"), std::string::npos) << v1.calls();
}

// Joins up to 40 fragments that mean something to a shell or to a here-document: quotes,
// substitutions, backslashes and words that resemble an end line. Line feeds are among them, so
// such words can also end up alone on a line.
std::string random_text(std::mt19937& rng) {
  static const std::string pieces[] = {"\n", "\r\n", "'", "\"", "$(id)", "`id`", "\\", "\\n", "%s", ")", "(",
                                       "EOF", "HALVEX_COMPOSE_EOF2", " ", "\t", "é", "$HOME", "${x:-y}", "!", "#"};
  // The bounds of these distributions are inclusive, hence the size minus one. The byte range
  // starts at 1 because shell text cannot carry a zero byte.
  std::uniform_int_distribution<int> len(0, 40), pick(0, std::size(pieces) - 1), byte(1, 255), coin(0, 3);
  std::string s;
  // Three draws out of four, coin 1 to 3, add a fragment; a 0 adds one raw byte, which may well be
  // invalid UTF-8. A length of 0 gives an empty text.
  for (int i = len(rng); i > 0; --i) s += coin(rng) ? pieces[pick(rng)] : std::string(1, char(byte(rng)));
  return s;
}

TEST_F(AgentScripts, TheComposeWriteKeepsAnyTextByteForByteInAPrivateFile) {
  // The fixed texts cover the ends that shell code easily changes: no final line feed, several of
  // them, an empty file and a single line feed. Command substitution, for one, would strip every
  // trailing line feed.
  std::vector<std::string> texts = {"services:\n  agent:\n    image: 'halvex/ombix-agent:1'\n",
                                    "no final line feed",
                                    "three final line feeds\n\n\n",
                                    "",
                                    "\n",
                                    "crlf: 1\r\nnext: 2\r\n",
                                    "x: $(touch /tmp/hz-should-not-exist) `id` ${HOME} \\ \\n %s %d\n)\n'\n",
                                    "  HALVEX_COMPOSE_EOF_NOT\nEOF\n"};
  // With a fixed seed the same 40 texts come back on each run with the same standard library, so a
  // failure can be repeated.
  std::mt19937 rng(20261226);
  for (int i = 0; i < 40; ++i) texts.push_back(random_text(rng));
  // Every text goes to the same file in the same home, so each write must also replace the one
  // before it. The empty text after the three line feeds would show anything left over.
  HostStubs host({}, true);
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const auto& text : texts) {
      auto script = compose_write_script(text);
      if (!script) continue;  // a random line may be the end line
      const std::string out = host.run_here(*script, home_.path(), shell);
      ASSERT_TRUE(has_marker_line(out, "HALVEX_WRITTEN")) << shell << "\n" << out;
      const fs::path file = home_.path() / "halvex-ombix-agent" / "compose.yml";
      // The file is read back from outside the namespace, which works because home_ is not among
      // the folders the setup mounts over.
      EXPECT_EQ(test::read_file(file), text) << shell;
      EXPECT_EQ(mode_of(file), 0600u);
      EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/hz-should-not-exist"));
}

TEST_F(AgentScripts, AFolderThatCannotBeWrittenGivesNoWrittenMarker) {
  HostStubs host({}, true);
  // The tests run as root, for whom a read-only folder would be no obstacle. A plain file with the
  // folder's name makes creating the folder fail for root as well.
  test::write_file(home_.path() / "halvex-ombix-agent", "a file in the way");
  const std::string out = host.run_here(*compose_write_script("a: 1\n"), home_.path());
  EXPECT_FALSE(has_marker_line(out, "HALVEX_WRITTEN")) << out;
  EXPECT_TRUE(has_marker_line(out, "HALVEX_ERR_WRITE")) << out;
}

// A clean-up does two things, taking the project down and removing its folder, and the marker
// depends on the first one. With a failing "down" the folder still goes away but HALVEX_CLEANED
// must be absent.
TEST_F(AgentScripts, TheDockerCleanUpConfirmsOnlyWhatReallyWentAway) {
  const ComposeCommand compose{"docker compose", false};
  for (bool down_fails : {false, true}) {
    SCOPED_TRACE(down_fails ? "down fails" : "down works");
    HostStubs host(with([&](auto& p) {
                     p.docker = p.docker_socket = p.docker_for_everyone = p.compose_v2 = true;
                     p.compose_up_fails = true;
                     p.compose_down_fails = down_fails;
                   }),
                   true);
    host.run_here(*compose_write_script("a: 1\n"), home_.path());
    const std::string start = host.run_here(docker_start_script(compose), home_.path());
    EXPECT_FALSE(has_marker_line(start, "HALVEX_EXIT=0")) << start;
    // The comparison is exact, so the text shown to the user holds the two lines of the compose
    // stub and no marker line. Only two lines exist although eight are asked for.
    EXPECT_EQ(last_lines(start, 8), "Pulling halvex-ombix-agent\nError response from daemon: pull access denied for "
                                    "halvex/ombix-agent");
    const std::string clean = host.run_here(docker_uninstall_script(compose), home_.path());
    EXPECT_EQ(has_marker_line(clean, "HALVEX_CLEANED"), !down_fails) << clean;
    EXPECT_FALSE(fs::exists(home_.path() / "halvex-ombix-agent"));
  }
  // Nothing was ever written: nothing to take down, the clean-up confirms.
  HostStubs host(with([](auto& p) { p.docker = p.docker_socket = p.docker_for_everyone = p.compose_v2 = true; }), true);
  // The loop has left no project folder in home_, so this run meets the state of a deployment that
  // stopped before its write step.
  EXPECT_TRUE(has_marker_line(host.run_here(docker_uninstall_script(compose), home_.path()), "HALVEX_CLEANED"));
}

TEST_F(AgentScripts, TheLogScriptsFrameTheAgentsLastLines) {
  HostStubs host(with([](auto& p) { p.docker = p.docker_socket = p.docker_for_everyone = true; }), true);
  EXPECT_EQ(last_lines(host.run_here(docker_logs_script(false), home_.path()), 15),
            "agent: Ombix injoignable (délai dépassé)");
  // The journalctl stub prints the same lines whatever it is asked, so the output cannot prove
  // that the right unit and line count were requested. The call log checked below does.
  const std::string journal = host.run_here(native_logs_script(), home_.path());
  EXPECT_TRUE(has_marker_line(journal, "HALVEX_END"));
  EXPECT_NE(host.calls().find("journalctl -u halvex-ombix-agent -n 15 --no-pager"), std::string::npos);
}

}  // namespace
}  // namespace hz
