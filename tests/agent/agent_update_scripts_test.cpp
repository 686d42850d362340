// The update scripts run here under dash against stub commands in a private mount namespace:
// what the detection finds on each kind of machine, the compose files read from the container
// label, the native update refusing a missing agent.env or a failed download, the compose
// command of the machine used for the update, and when a machine counts as back.
#include <gtest/gtest.h>

#include <functional>

#include "agent/agent_update_scripts.hpp"
#include "agent_host_stubs.hpp"
#include "support/files.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using test::HostProfile;
using test::HostStubs;

// Each fixture test fills in a HostProfile, gives it to HostStubs, runs a generated script with
// run_here and passes the printed text to the reader functions, so scripts and parsers are checked
// against each other. What a script did is judged by its HALVEX_ marker lines and by the commands
// recorded in calls(). Unit and env files are placed under etc_upper() after the host is built and
// before the script runs. The AgentUpdateReaders tests need no host: they give literal text or
// JSON straight to the functions they check.
HostProfile with(std::function<void(HostProfile&)> f) {
  HostProfile p;
  f(p);
  return p;
}

// In the detection table native is expected exactly where this file was written, so its presence
// is what makes a machine count as a native installation.
void install_unit(const HostStubs& host) {
  fs::create_directories(host.etc_upper() / "systemd/system");
  test::write_file(host.etc_upper() / "systemd/system/halvex-ombix-agent.service", "[Unit]\n");
}

class AgentUpdateScripts : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and the test body is then not run, so a machine without
  // namespaces reports a skip instead of a failure.
  void SetUp() override {
    if (!test::private_namespaces_available()) GTEST_SKIP() << "needs root and unshare";
    fs::create_directories(home_.path());
  }
  test::TempDir home_{"hz-agent-update-home"};
};

// The profile and unit describe the machine before the script runs; the fields after them are what
// read_update_detection must return for it.
struct DetectCase {
  const char* what;
  HostProfile profile;
  bool unit;
  // docker means the agent's container was found with the current rights, docker_needs_root that
  // Docker must be asked again as root. No row expects both.
  bool native, docker_needs_root, docker;
  SudoMode sudo;
  const char* compose;  // "" when none
};

TEST_F(AgentUpdateScripts, DetectionReadsEachKindOfInstallation) {
  const DetectCase cases[] = {
      {"native service, root", with([](auto& p) { p.uid = 0; }), true, true, false, false, SudoMode::root, ""},
      {"Docker used directly",
       with([](auto& p) {
         // With docker_for_everyone a user without root reaches the daemon, so the container and
         // the Compose command are both found in this one pass.
         p.docker = p.docker_socket = p.docker_for_everyone = p.compose_v2 = true;
         p.running = {"halvex-ombix-agent"};
         p.compose_files = "/srv/a/compose.yml";
       }),
       false, false, false, true, SudoMode::no_root, "docker compose"},
      {"Docker through root, sudo without password",
       with([](auto& p) {
         // Without docker_for_everyone this user cannot query the daemon, so even a running
         // container gives docker false and docker_needs_root true.
         p.docker = p.docker_socket = true;
         p.sudo = HostProfile::Sudo::without_password;
         p.running = {"halvex-ombix-agent"};
       }),
       false, false, true, false, SudoMode::sudo, ""},
      {"Docker through root, sudo with password",
       with([](auto& p) {
         // No container is listed here, yet docker_needs_root is still expected: a user kept out
         // of Docker cannot tell whether the agent is there, so the answer is left to a pass as
         // root.
         p.docker = p.docker_socket = true;
         p.sudo = HostProfile::Sudo::with_password;
       }),
       false, false, true, false, SudoMode::sudo_password, ""},
      {"both native and Docker",
       with([](auto& p) {
         p.uid = 0;
         p.docker = p.docker_socket = true;
         p.compose_v1 = true;
         // A stopped container still counts as a Docker installation, so docker is expected to be
         // true here.
         p.stopped = {"halvex-ombix-agent"};
       }),
       true, true, false, true, SudoMode::root, "docker-compose"},
      {"neither", with([](auto& p) { p.uid = 0; }), false, false, false, false, SudoMode::root, ""},
      {"no root, no Docker access, no agent",
       with([](auto& p) {
         p.docker = p.docker_socket = true;
         p.running = {"halvex-ombix-agent"};
       }),
       false, false, true, false, SudoMode::no_root, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostStubs host(c.profile, true);
    if (c.unit) install_unit(host);
    const std::string out = host.run_here(update_detect_script(), home_.path());
    const UpdateDetection d = read_update_detection(out);
    EXPECT_FALSE(d.not_linux) << out;
    EXPECT_EQ(d.native, c.native) << out;
    EXPECT_EQ(d.docker_needs_root, c.docker_needs_root) << out;
    EXPECT_EQ(d.docker, c.docker) << out;
    EXPECT_EQ(d.sudo, c.sudo) << out;
    // An absent Compose command is turned into the empty string that the table uses for none.
    EXPECT_EQ(d.compose.value_or(""), c.compose) << out;
  }
}

// Detection takes two passes when Docker needs root. The ordinary pass sets docker_needs_root and
// leaves docker false; the root script's output is then merged into the same UpdateDetection,
// which gains docker and the Compose command.
TEST_F(AgentUpdateScripts, DockerPartRunAsRootFindsTheContainerItsFilesAndComposeV1) {
  HostProfile profile = with([](auto& p) {
    p.docker = p.docker_socket = p.compose_v1 = true;
    p.running = {"halvex-ombix-agent"};
    p.compose_files = "/srv/a/compose.yml,/srv/a/override.yaml";
  });
  // The temporary host is gone at the end of this statement, so the second pass builds its own
  // from the changed profile.
  UpdateDetection d = read_update_detection(HostStubs(profile, true).run_here(update_detect_script(), home_.path()));
  ASSERT_TRUE(d.docker_needs_root);
  EXPECT_FALSE(d.docker);
  // The same machine seen by root, as run_remote_script_as_root sees it.
  profile.uid = 0;
  const std::string out = HostStubs(profile, true).run_here(update_docker_root_script(), home_.path());
  read_docker_root_detection(d, out);
  EXPECT_TRUE(d.docker) << out;
  EXPECT_EQ(d.compose.value_or(""), "docker-compose");
  // The file list is not part of UpdateDetection; it is parsed separately from the same output and
  // keeps the order of the label.
  const auto files = parse_compose_files(out);
  ASSERT_TRUE(files) << out;
  EXPECT_EQ(*files, (std::vector<std::string>{"/srv/a/compose.yml", "/srv/a/override.yaml"}));
}

// Follows one machine through detection, parsing and update. The update script is built from the
// values just read, not from fixed text, so a mismatch between these steps shows up here.
TEST_F(AgentUpdateScripts, AnAgentDeployedWithComposeV1IsUpdatedWithDockerCompose) {
  HostStubs host(with([](auto& p) {
                   p.uid = 0;
                   p.docker = p.docker_socket = p.compose_v1 = true;
                   p.running = {"halvex-ombix-agent"};
                   p.compose_files = "/srv/a/compose.yml";
                 }),
                 true);
  const std::string check = host.run_here(update_detect_script(), home_.path());
  const UpdateDetection d = read_update_detection(check);
  // The Compose command is dereferenced below, so the test has to stop here when it is missing.
  ASSERT_TRUE(d.docker && d.compose) << check;
  const auto files = parse_compose_files(check);
  ASSERT_TRUE(files) << check;
  const std::string out = host.run_here(compose_update_script(*d.compose, *files), home_.path());
  // The marker shows only that the script ended well; the recorded calls show that both pull and
  // up went through docker-compose with the detected file.
  EXPECT_TRUE(has_marker_line(out, "HALVEX_EXIT=0")) << out;
  EXPECT_NE(host.calls().find("docker-compose -f /srv/a/compose.yml pull"), std::string::npos) << host.calls();
  EXPECT_NE(host.calls().find("docker-compose -f /srv/a/compose.yml up -d"), std::string::npos) << host.calls();
}

TEST_F(AgentUpdateScripts, AMissingAgentEnvIsReportedAfterTheBeginMarker) {
  HostStubs host(with([](auto& p) { p.uid = 0; }), true);
  const std::string out = host.run_here(native_update_script(), home_.path());
  EXPECT_TRUE(has_marker_line(out, "HALVEX_BEGIN")) << out;
  EXPECT_TRUE(has_marker_line(out, "HALVEX_NO_ENV")) << out;
  EXPECT_FALSE(has_marker_line(out, "HALVEX_EXIT=0")) << out;
}

TEST_F(AgentUpdateScripts, AFailedDownloadEndsTheNativeUpdateWithoutSuccess) {
  HostStubs host(with([](auto& p) { p.uid = 0; }), true);  // its curl fails
  fs::create_directories(host.etc_upper() / "halvex-ombix-agent");
  // With agent.env present the script gets past the HALVEX_NO_ENV stop and reaches the download.
  test::write_file(host.etc_upper() / "halvex-ombix-agent/agent.env", "SERVER_URL=http://127.0.0.1:9\n");
  const std::string out = host.run_here(native_update_script(), home_.path());
  EXPECT_TRUE(has_marker_line(out, "HALVEX_FETCH_FAILED")) << out;
  EXPECT_FALSE(has_marker_line(out, "HALVEX_EXIT=0")) << out;
  // The recorded call shows that the failure came from an attempted download and not from a stop
  // before it.
  EXPECT_NE(host.calls().find("curl -fsSL -o"), std::string::npos) << host.calls();
}

// One bad part refuses the whole list: /srv/a.yml,/srv/$(id).yml gives nullopt although the first
// path is fine. The paths are later written into a shell command, so blanks, $( and ; must not get
// through. Empty parts are skipped, four files are accepted and a fifth refuses the list. The
// marker must begin its line, and the first such line wins.
TEST(AgentUpdateReaders, ComposeFilesAreAcceptedOnlyWhenEveryPartIsASafeAbsoluteYamlPath) {
  using Files = std::optional<std::vector<std::string>>;
  const struct {
    const char* output;
    Files files;
  } cases[] = {
      {"HALVEX_BEGIN\nHALVEX_FILES=/srv/a/compose.yml\nHALVEX_END\n", Files{{"/srv/a/compose.yml"}}},
      {"HALVEX_FILES=/srv/a/compose.yml, /srv/a/override.yaml\r\n",
       Files{{"/srv/a/compose.yml", "/srv/a/override.yaml"}}},
      {"HALVEX_FILES=/a.yml,,/b.yml,\n", Files{{"/a.yml", "/b.yml"}}},
      {"HALVEX_FILES=/a.yml,/b.yml,/c.yml,/d.yml\n", Files{{"/a.yml", "/b.yml", "/c.yml", "/d.yml"}}},
      {"HALVEX_FILES=/a.yml\nHALVEX_FILES=/b.yml\n", Files{{"/a.yml"}}},
      {"HALVEX_FILES=/a.yml,/b.yml,/c.yml,/d.yml,/e.yml\n", std::nullopt},
      {"HALVEX_FILES=\n", std::nullopt},
      {"HALVEX_FILES=srv/compose.yml\n", std::nullopt},
      {"HALVEX_FILES=/srv/my compose.yml\n", std::nullopt},
      {"HALVEX_FILES=/srv/../etc/compose.yml\n", std::nullopt},
      {"HALVEX_FILES=/srv/compose.json\n", std::nullopt},
      {"HALVEX_FILES=/srv/a.yml,/srv/$(id).yml\n", std::nullopt},
      {"HALVEX_FILES=/srv/a.yml;reboot\n", std::nullopt},
      {"HALVEX_BEGIN\nHALVEX_END\n", std::nullopt},
      {"x HALVEX_FILES=/a.yml\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_compose_files(c.output), c.files);
  }
}

TEST(AgentUpdateReaders, TheUpdateScriptUsesTheMachinesComposeCommandForEveryFile) {
  const std::vector<std::string> files{"/srv/a/compose.yml", "/srv/a/override.yaml"};
  // Each file gets its own -f in the given order, in both commands, because Compose lets later
  // files override earlier ones. The && keeps up from running after a failed pull, and </dev/null
  // leaves pull no input to wait for.
  EXPECT_NE(compose_update_script("docker compose", files)
                .find("docker compose -f /srv/a/compose.yml -f /srv/a/override.yaml pull 2>&1 </dev/null && docker "
                      "compose -f /srv/a/compose.yml -f /srv/a/override.yaml up -d 2>&1"),
            std::string::npos);
  EXPECT_NE(compose_update_script("docker-compose", files).find("docker-compose -f /srv/a/compose.yml -f"),
            std::string::npos);
}

TEST(AgentUpdateReaders, AMachineIsBackOnlyWhenOnlineAndSeenAfterTheStart) {
  const std::uint64_t start = 1700000000000;
  const struct {
    // lastSeen must be a non-negative JSON integer strictly greater than start, so start + 1
    // passes and start does not. A -1 converted to unsigned would become a huge value, later than
    // any start, which is why negative numbers need their own refusal.
    Json machine;
    bool back;
  } cases[] = {
      {{{"status", "online"}, {"lastSeen", start + 1}}, true},
      {{{"status", "online"}, {"lastSeen", start}}, false},
      {{{"status", "online"}, {"lastSeen", start - 1}}, false},
      {{{"status", "offline"}, {"lastSeen", start + 5000}}, false},
      {{{"status", "online"}, {"lastSeen", 1700000000000.5}}, false},
      {{{"status", "online"}, {"lastSeen", -1}}, false},
      {{{"status", "online"}, {"lastSeen", std::to_string(start + 1)}}, false},
      {{{"status", "online"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine.dump());
    EXPECT_EQ(machine_back_since(c.machine, start), c.back);
  }
}

TEST(AgentUpdateReaders, TheClockReadsMillisecondsSince1970) {
  const std::uint64_t now = unix_now_ms();
  // The bounds catch a wrong unit: seconds would fall far below the first, microseconds far above
  // the second.
  EXPECT_GT(now, 1600000000000u);
  EXPECT_LT(now, 4102444800000u);
}

}  // namespace
}  // namespace hz
