// The update on the real way to the agent server: the request read as the command reads it, the
// machine list through the sync login of the agent test server, the installer fetched from that
// server over HTTP; the host is the sshd with real sudo and stub docker of the other agent tests.
// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines and
// warns under the sanitizers; asio allocates and frees the frames itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>

#include "agent/agent_deploy_rows.hpp"
#include "agent/agent_update.hpp"
#include "agent/agent_update_scripts.hpp"
#include "agent_server_fake.hpp"
#include "agent_sshd_rig.hpp"
#include "ombix_rig.hpp"
#include "support/files.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HostProfile;

// What one run of the update left behind. The steps become one line each, such as "check running",
// so that a test can compare their whole order as a single string.
struct Updated {
  Result<Json> result;  // the command's answer, as the front end gets it
  std::vector<Json> progress;
  std::string steps() const {
    std::string s;
    for (const auto& m : progress) s += m["step"].get<std::string>() + " " + m["state"].get<std::string>() + "\n";
    return s;
  }
  std::string detail(const std::string& step, const std::string& state) const {
    // The first matching message with a detail wins. An empty answer means either no such message
    // or an empty detail.
    for (const auto& m : progress)
      if (m["step"] == step && m["state"] == state && m.contains("detail")) return m["detail"];
    return "";
  }
  std::string text() const { return result ? result->dump() : "échec : " + result.message(); }
};

// A host whose agent runs in a container, with exactly one of the two Compose generations present.
// The two compose files are there so that the update has to pass both on.
HostProfile docker_through_root(bool v2) {
  HostProfile p;
  p.docker = p.docker_socket = true;
  p.compose_v2 = v2;
  p.compose_v1 = !v2;
  p.running = {"halvex-ombix-agent"};
  p.compose_files = "/srv/a/compose.yml, /srv/a/override.yaml";
  return p;
}

// A test starts the rig, arranges the agent on the host and the machine on the agent server, then
// calls update. The two sides meet in the machine id "m-1" and its install token. host_ is
// declared last, so the rig goes away before the services it is used with.
class AgentUpdateThroughOmbix : public ::testing::Test {
 protected:
  // False when the machine cannot host the rig (the test is then skipped).
  bool start(HostProfile profile = {}) {
    auto r = test::AgentSshdRig::start(std::move(profile));
    if (!r) {
      skipped_ = r.message();
      return false;
    }
    host_ = std::move(r).value();
    // This appends to the vault, so a test that starts a second rig clears the records of the
    // first one beforehand.
    host_->add_to_vault(ombix_.payload());
    return true;
  }

  // The agent server knows the machine of the connection, last seen long ago.
  void link_machine(const std::string& connection_id) {
    // A lastSeen of 1000 is one second after the epoch in milliseconds, so the listed "online"
    // status is stale and a sign of life after the update stands out.
    ombix_.server.set_machines(Json::array({Json{{"id", "m-1"},
                                                 {"name", "web01"},
                                                 {"remoteConnectionId", connection_id},
                                                 {"status", "online"},
                                                 {"lastSeen", 1000}}}));
  }

  // The native agent as its installer left it: unit, agent.env naming the agent server, token.
  void install_native() {
    const fs::path etc = host_->host().etc_upper();
    fs::create_directories(etc / "systemd/system");
    test::write_file(etc / "systemd/system/halvex-ombix-agent.service", "[Unit]\n");
    fs::create_directories(etc / "halvex-ombix-agent");
    test::write_file(etc / "halvex-ombix-agent/agent.env", "SERVER_URL=" + ombix_.server.agent_server_url() + "\n");
    // The token of "m-1", the machine that link_machine lists. The stub installer keeps it when
    // run again without a token and posts it to the online URL, which gives that machine a fresh
    // lastSeen.
    test::write_file(etc / "halvex-ombix-agent/token", test::AgentTestServer::install_token("m-1") + "\n");
    ombix_.server.set_installer(test::stub_installer_text("ok", ombix_.server.online_url()));
  }

  Updated update(const Json& request) {
    auto req = read_update_request(request);
    // A request that cannot be read ends here, with an error and no progress messages.
    if (!req) return Updated{req.error(), {}};
    UpdateTimeouts t;
    // Waiting 5 s with a poll every 200 ms allows about 25 polls, so a machine that stays away
    // fails the test soon.
    t.online_wait = 5s;
    t.poll_every = 200ms;
    UpdateEnv env{ombix_.rt, *ombix_.app, host_->known(), agent_server_port(ombix_.ctx()), t};
    // Shared with the command, which writes its progress there; the test keeps its own hold on it
    // to read the messages after the run.
    auto events = std::make_shared<MemoryChannel>();
    auto r = test::run_on(ombix_.rt, ombix_update_agent(std::move(env), std::move(*req), events));
    Updated run{r ? Result<Json>(update_result_json(*r)) : Result<Json>(r.error()), {}};
    for (auto& m : events->take()) run.progress.push_back(Json::parse(m));
    return run;
  }

  // The account is chosen by a pointer to member, so a table of cases can name accounts before the
  // rig that creates them exists.
  test::TestUser& user(std::unique_ptr<test::TestUser> test::AgentAccounts::*which) { return *(host_->accounts().*which); }

  std::string skipped_;
  test::OmbixRig ombix_;
  std::unique_ptr<test::AgentSshdRig> host_;
};

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself. It takes no argument or a profile.
#define START_OR_SKIP(...) \
  if (!start(__VA_ARGS__)) GTEST_SKIP() << skipped_

// All cases share one host and run in order: the two that lack a password come first and must
// leave the agent untouched, then the two that have one run the installer.
TEST_F(AgentUpdateThroughOmbix, AnAccountWhoseSudoAsksAPasswordGetsTheNeedUntilItIsGiven) {
  START_OR_SKIP();
  install_native();
  const std::string pw_user = user(&test::AgentAccounts::password).name();
  const std::string pw = user(&test::AgentAccounts::password).password();
  link_machine(pw_user);
  // The need for a password is a successful answer, not an error, so that the caller can ask and
  // send the request again.
  const Json need = {{"needs", "sudo_password"}, {"needsPassword", true}};
  const Json ran = {{"kind", "native"}, {"online", true}, {"needsPassword", false}};
  struct Case {
    const char* what;
    Json request;
    Json expected;
  };
  const Case cases[] = {
      {"no password", {{"connectionId", pw_user}}, need},
      {"an empty password", {{"connectionId", pw_user}, {"sudoPassword", ""}, {"useStoredPassword", false}}, need},
      {"the password typed", {{"connectionId", pw_user}, {"sudoPassword", pw}}, ran},
      {"the record's password", {{"connectionId", pw_user}, {"sudoPassword", nullptr}, {"useStoredPassword", true}}, ran},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The server's count adds up over the cases, so each case compares with the value from before
    // its own run.
    const std::size_t fetched = ombix_.server.count("GET", "/get");
    Updated r = update(c.request);
    ASSERT_TRUE(r.result.ok()) << r.text() << "\n" << r.steps();
    EXPECT_EQ(*r.result, c.expected) << r.steps();
    if (c.expected == need) {
      EXPECT_EQ(r.steps(), "connect running\nconnect done\ncheck running\ncheck error\n");
      EXPECT_EQ(r.detail("check", "error"), "Mot de passe administrateur (sudo) requis.");
      EXPECT_EQ(ombix_.server.count("GET", "/get"), fetched) << "nothing is run before the password is there";
    } else {
      EXPECT_EQ(r.detail("check", "done"), "agent natif");
      EXPECT_EQ(r.detail("update", "done"), "agent installé");
      EXPECT_EQ(ombix_.server.count("GET", "/get"), fetched + 1);
    }
  }
}

// A refused password yields the same answer as a missing one. The detail must be there, but its
// wording is left open, and the installer must not have been fetched.
TEST_F(AgentUpdateThroughOmbix, AWrongSudoPasswordIsAskedForAgain) {
  START_OR_SKIP();
  install_native();
  Updated r = update({{"connectionId", user(&test::AgentAccounts::password).name()}, {"sudoPassword", "pas le bon"}});
  ASSERT_TRUE(r.result.ok()) << r.text();
  EXPECT_EQ(*r.result, (Json{{"needs", "sudo_password"}, {"needsPassword", true}}));
  EXPECT_FALSE(r.detail("check", "error").empty());
  EXPECT_EQ(ombix_.server.count("GET", "/get"), 0u);
}

struct CheckFailure {
  const char* what;
  HostProfile profile;
  bool native_unit;
  const char* text;
};

// Both outcomes are errors of the check itself, so the step list must stop at "check error" with
// no update step after it.
TEST_F(AgentUpdateThroughOmbix, TwoAgentsOrNoneEndTheCheckWithTheirTexts) {
  HostProfile both;
  both.docker = both.docker_socket = both.docker_for_everyone = both.compose_v2 = true;
  both.running = {"halvex-ombix-agent"};
  both.compose_files = "/srv/a/compose.yml";
  const CheckFailure cases[] = {
      {"the native service and the container", both, true,
       "Deux agents Ombix sur cette machine (natif ET Docker) : retirez-en un."},
      {"neither", HostProfile{}, false, "Aucun agent Ombix trouvé sur cette machine (ni service, ni conteneur)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The old rig is destroyed before the next one starts, as each case needs a host with its own
    // profile.
    host_.reset();
    // Without this the vault would hold two connections named "root", the first with the port of
    // the server just stopped.
    ombix_.payload().connections.clear();
    ombix_.payload().ssh_keys.clear();
    START_OR_SKIP(c.profile);
    if (c.native_unit) install_native();
    Updated r = update({{"connectionId", "root"}});
    ASSERT_FALSE(r.result.ok()) << r.text();
    EXPECT_EQ(r.result.message(), c.text);
    EXPECT_EQ(r.steps(), "connect running\nconnect done\ncheck running\ncheck error\n");
    EXPECT_EQ(r.detail("check", "error"), c.text);
    // This text occurs in "docker compose -f" as well as in "docker-compose -f", so it covers both
    // generations.
    EXPECT_EQ(host_->host().calls().find("compose -f"), std::string::npos) << "nothing is updated";
    EXPECT_EQ(ombix_.server.count("GET", "/get"), 0u);
  }
}

// The update itself succeeds in each case; only the last step, which needs the machine list, has
// nothing to go by.
TEST_F(AgentUpdateThroughOmbix, TheReconnectionCheckIsSkippedWhenOmbixCannotTell) {
  START_OR_SKIP();
  install_native();
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the machine list fails",
       [&] {
         link_machine("root");
         // The rule is limited to one reply, so it does not carry over to the next case on the
         // same server.
         ombix_.server.add_rule("GET", "/machines", 500, R"({"error":"panne"})", "application/json", 1);
       }},
      {"no machine is linked to the connection", [&] { link_machine("une-autre-connexion"); }},
      {"a reply without a machine list",
       [&] {
         link_machine("root");
         ombix_.server.add_rule("GET", "/machines", 200, R"({"items":[]})", "application/json", 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Updated r = update({{"connectionId", "root"}});
    ASSERT_TRUE(r.result.ok()) << r.text() << "\n" << r.steps();
    // The "online" key must be absent: false would claim a check that was not made.
    EXPECT_EQ(*r.result, (Json{{"kind", "native"}, {"needsPassword", false}})) << "no online: nothing was checked";
    EXPECT_EQ(r.detail("online", "done"), "Ombix injoignable depuis Zuvova : vérification sautée");
    EXPECT_TRUE(r.steps().ends_with("update done\nonline running\nonline done\n")) << r.steps();
  }
}

// The sudoers of docker_nopass allow sh and true but not docker, so in the first case the stub can
// be reached with root's rights only through a shell run by sudo.
TEST_F(AgentUpdateThroughOmbix, ADockerAgentOnlyRootCanReachIsPulledAndRecreatedThroughRoot) {
  struct Case {
    const char* what;
    bool compose_v2;
    std::unique_ptr<test::TestUser> test::AgentAccounts::*account;
    bool give_password;
    const char* compose;
  };
  const Case cases[] = {
      {"sudo without a password, Compose v2", true, &test::AgentAccounts::docker_nopass, false, "docker compose"},
      {"sudo with the password typed, Compose v1", false, &test::AgentAccounts::password, true, "docker-compose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.reset();
    ombix_.payload().connections.clear();
    ombix_.payload().ssh_keys.clear();
    START_OR_SKIP(docker_through_root(c.compose_v2));
    const test::TestUser& u = user(c.account);
    link_machine(u.name());
    // The recreated container reports to the agent server a minute from now.
    auto machines = ombix_.server.machines();
    // No installer runs for a container, so nothing would refresh lastSeen. A time 60 s ahead is
    // later than any moment of the run and counts as the agent's return.
    machines[0]["lastSeen"] = unix_now_ms() + 60000;
    ombix_.server.set_machines(machines);
    Json request = {{"connectionId", u.name()}};
    if (c.give_password) request["sudoPassword"] = u.password();
    Updated r = update(request);
    ASSERT_TRUE(r.result.ok()) << r.text() << "\n" << r.steps() << host_->host().calls();
    EXPECT_EQ(*r.result, (Json{{"kind", "docker"}, {"online", true}, {"needsPassword", false}}));
    EXPECT_EQ(r.detail("check", "done"), "agent Docker (/srv/a/compose.yml, /srv/a/override.yaml)");
    const std::string calls = host_->host().calls();
    // The comma-separated list of the profile must come back as one -f option per file, in the
    // same order: "docker compose -f /srv/a/compose.yml -f /srv/a/override.yaml pull".
    const std::string files = " -f /srv/a/compose.yml -f /srv/a/override.yaml ";
    const auto pull = calls.find(std::string(c.compose) + files + "pull");
    const auto up = calls.find(std::string(c.compose) + files + "up -d");
    ASSERT_NE(pull, std::string::npos) << calls;
    ASSERT_NE(up, std::string::npos) << calls;
    EXPECT_LT(pull, up) << "the image is pulled before the container is recreated";
    EXPECT_EQ(r.detail("online", "done"), "reconnecté à Ombix");
  }
}

}  // namespace
}  // namespace hz
