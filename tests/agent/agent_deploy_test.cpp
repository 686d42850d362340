// The deployment end to end: a real sshd with real sudo and stub system commands in a private
// mount namespace, the stub installer fetched over HTTP from the test's agent server. For each
// outcome: the progress sequence, the result, what the agent server saw and what the stubs ran.
// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines and
// warns under the sanitizers; asio allocates and frees the frames itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/agent_deploy.hpp"
#include "agent_server_fake.hpp"
#include "agent_sshd_rig.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestUser;

// What one run of deploy leaves behind. The progress messages stay in the order they were sent, so
// steps() can be compared as one string, and a missing, repeated or misplaced step shows up in the
// difference.
struct Deployed {
  Result<DeployResult> result;
  std::vector<Json> progress;
  // "step state" for each message, details left out.
  std::string steps() const {
    std::string s;
    for (const auto& m : progress) s += m["step"].get<std::string>() + " " + m["state"].get<std::string>() + "\n";
    return s;
  }
  // Returns the first message with this step and state that carries a detail, and an empty string
  // when there is none. Comparing with a non-empty text therefore also proves that the message was
  // sent.
  std::string detail(const std::string& step, const std::string& state) const {
    for (const auto& m : progress)
      if (m["step"] == step && m["state"] == state && m.contains("detail")) return m["detail"];
    return "";
  }
};

// Entries must match in full, not in part: "DELETE /machines/m1" is not found inside a longer log
// line.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A file that does not exist gives 0, which differs from any mode expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Each test gets its own sshd, agent server and vault, so the first machine registered is m1 in
// each of them and the call logs start empty.
class AgentDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    test::HostProfile p;
    // docker_for_everyone stays off, so the stub daemon answers only uid 0 and members of the
    // docker group. That is what separates the accounts in the Docker tests.
    p.docker = p.docker_socket = p.compose_v2 = true;
    auto r = test::AgentSshdRig::start(p);
    // A rig that cannot be started on this machine skips the test with its reason instead of
    // failing it.
    if (!r) GTEST_SKIP() << r.message();
    rig_ = std::move(r).value();
    server_ = std::make_unique<test::AgentServerFake>(rig_->host());
    // The vault has to be open before the rig can add its connections to the payload. The lock
    // lasts until the end of SetUp and is released before a deployment starts.
    auto l = state_.lock();
    **l = UnlockedVault{};
    rig_->add_to_vault((**l)->payload);
  }

  // Runs one whole deployment and returns when it has ended. The calling thread blocks while the
  // runtime works on its own threads, so a test can make several calls in a row and read the logs
  // between them.
  Deployed deploy(const std::string& connection, bool docker, std::optional<std::string> sudo_password = std::nullopt,
             bool grant = false, bool use_stored = false) {
    DeployRequest req;
    req.connection_id = connection;
    req.name = "web 01";
    req.docker = docker;
    // Without a value the request carries no password at all, which is a different case from a
    // wrong one.
    if (sudo_password) req.sudo_password = SecretString(*sudo_password);
    req.grant_docker = grant;
    req.use_stored_password = use_stored;
    DeployTimeouts t;
    // Three seconds with a question every 200 ms leave room for about 15 polls. Only a run whose
    // agent stays silent waits for the full time.
    t.online_wait = 3s;
    t.poll_every = 200ms;
    auto events = std::make_shared<MemoryChannel>();
    std::promise<Result<DeployResult>> done;
    // The lambda captures nothing and takes the environment, the request and the channel by value,
    // so the coroutine frame owns them across its suspensions. The promise is the one reference;
    // it stays valid because deploy waits for the result before it returns.
    auto task = [](DeployEnv env, DeployRequest req, ChannelPtr ch,
                   std::promise<Result<DeployResult>>& p) -> asio::awaitable<void> {
      p.set_value(co_await ombix_deploy_agent(std::move(env), std::move(req), std::move(ch)));
    };
    asio::co_spawn(rt_.io(), task(DeployEnv{rt_, state_, rig_->known(), server_->port_onto(), t}, std::move(req),
                                  events, done),
                   asio::detached);
    // Waiting for the result first matters: the messages are taken from the channel afterwards,
    // when the deployment has sent them all.
    Deployed run{done.get_future().get(), {}};
    for (auto& m : events->take()) run.progress.push_back(Json::parse(m));
    return run;
  }
  test::AgentAccounts& a() { return rig_->accounts(); }
  // The upper layer of the overlay holds whatever was changed under /etc inside the namespace, so
  // a test can look at it from outside. A file absent here was not written there, or was removed
  // again.
  fs::path etc(const std::string& rel) const { return rig_->host().etc_upper() / rel; }

  // Members are destroyed in reverse order: the agent server goes before the rig whose host it was
  // built from, and the runtime goes last, after everything that was used together with it.
  Runtime rt_{2, 2};
  AppState state_;
  std::unique_ptr<test::AgentSshdRig> rig_;
  std::unique_ptr<test::AgentServerFake> server_;
};

// The sequence of a native deployment that succeeds. It has no write step, which belongs to the
// Docker way.
constexpr const char* kNativeSteps =
    "connect running\nconnect done\ncheck running\ncheck done\nregister running\nregister done\n"
    "start running\nstart done\nonline running\nonline done\n";

TEST_F(AgentDeploy, NativeAsRootInstallsTheServiceAndComesOnline) {
  Deployed r = deploy("root", false);
  ASSERT_TRUE(r.result.ok()) << r.result.message() << "\n" << r.steps();
  EXPECT_EQ(r.steps(), kNativeSteps);
  EXPECT_EQ(r.detail("connect", "done"), "root@127.0.0.1");
  EXPECT_EQ(r.detail("check", "done"), "Linux, systemd, root");
  EXPECT_EQ(r.detail("register", "done"), "« web 01 »");
  EXPECT_EQ(r.detail("online", "done"), "hote-test");
  EXPECT_TRUE(r.result->online);
  EXPECT_EQ(r.result->machine_id, "m1");
  EXPECT_EQ(r.result->hostname, "hote-test");
  const auto log = server_->log();
  // One token means one registration. The same token must then come back in the online call and in
  // the file under /etc, which ties the server's registration to the installed agent.
  ASSERT_EQ(server_->tokens().size(), 1u);
  EXPECT_TRUE(contains(log, "POST /online " + server_->tokens()[0]));
  EXPECT_FALSE(contains(log, "DELETE /machines/m1"));
  EXPECT_NE(rig_->host().calls().find("systemctl enable --now halvex-ombix-agent"), std::string::npos);
  // What the installer wrote under /etc stayed inside the namespace.
  EXPECT_EQ(test::read_file(etc("halvex-ombix-agent/token")), server_->tokens()[0] + "\n");
  // The token identifies the machine to the server, so its file may be read by its owner alone.
  EXPECT_EQ(mode_of(etc("halvex-ombix-agent/token")), 0600u);
  EXPECT_FALSE(fs::exists(etc("halvex-ombix-agent/exposed")));
  EXPECT_FALSE(fs::exists("/etc/halvex-ombix-agent"));
}

TEST_F(AgentDeploy, NativeThroughSudoWithoutPasswordSaysSo) {
  Deployed r = deploy(a().nopasswd->name(), false);
  ASSERT_TRUE(r.result.ok()) << r.result.message();
  EXPECT_EQ(r.steps(), kNativeSteps);
  EXPECT_EQ(r.detail("check", "done"), "Linux, systemd, via sudo");
  EXPECT_TRUE(r.result->online);
}

TEST_F(AgentDeploy, NativeNeedingAPasswordAsksForItThenUsesIt) {
  Deployed first = deploy(a().password->name(), false);
  ASSERT_TRUE(first.result.ok()) << first.result.message();
  // A missing password is not an error of the deployment: the result is ok and "needs" tells the
  // caller what to ask for before it calls again. The message for the user travels in the
  // progress.
  EXPECT_EQ(first.result->needs, "sudo_password");
  EXPECT_TRUE(first.result->needs_password);
  EXPECT_EQ(first.result->machine_id, "");
  EXPECT_EQ(first.detail("check", "error"), "Mot de passe administrateur (sudo) requis pour installer le service.");
  // The empty log shows that sudo is checked before anything is registered, so giving up at the
  // password question leaves no machine behind on the server.
  EXPECT_TRUE(server_->log().empty());

  Deployed wrong = deploy(a().password->name(), false, "faux");
  ASSERT_TRUE(wrong.result.ok());
  // A refused password leads back to the same question. Only the detail text tells the user that
  // the last answer was wrong.
  EXPECT_EQ(wrong.result->needs, "sudo_password");
  EXPECT_EQ(wrong.detail("check", "error"), "Mot de passe refusé par sudo (ou compte non autorisé à utiliser sudo).");

  // No password is given in this call; the last argument allows the one stored with the connection
  // to be used for sudo.
  Deployed stored = deploy(a().password->name(), false, std::nullopt, false, true);
  ASSERT_TRUE(stored.result.ok()) << stored.result.message();
  EXPECT_EQ(stored.detail("check", "done"), "Linux, systemd, via sudo (mot de passe)");
  EXPECT_TRUE(stored.result->online);
  // The whole serialized message is searched, not just its detail, so the password may not show up
  // in any field.
  for (const auto& m : stored.progress) EXPECT_EQ(m.dump().find(a().password->password()), std::string::npos);
}

TEST_F(AgentDeploy, DockerWithDirectAccessWritesTheComposeAndStartsIt) {
  Deployed r = deploy("root", true);
  ASSERT_TRUE(r.result.ok()) << r.result.message() << "\n" << r.steps();
  // Compared with the native sequence, a write step for the compose file stands between the
  // registration and the start.
  EXPECT_EQ(r.steps(),
            "connect running\nconnect done\ncheck running\ncheck done\nregister running\nregister done\n"
            "write running\nwrite done\nstart running\nstart done\nonline running\nonline done\n");
  EXPECT_EQ(r.detail("check", "done"), "Linux, Docker (accès direct), docker compose");
  EXPECT_EQ(r.detail("write", "done"), "~/halvex-ombix-agent/compose.yml");
  EXPECT_TRUE(r.result->online);
  EXPECT_NE(rig_->host().calls().find("docker compose up -d"), std::string::npos);
  // Root's home is the namespace's own.
  EXPECT_TRUE(fs::exists(rig_->inside("/root/halvex-ombix-agent/compose.yml")));
  EXPECT_FALSE(fs::exists("/root/halvex-ombix-agent"));
}

TEST_F(AgentDeploy, ADockerStartThatFailsIsTakenDownAndTheRegistrationDeleted) {
  // The stub tests only whether this file exists, so an empty value is enough to switch the
  // failure on.
  rig_->host().set("compose_up_fails", "");
  Deployed r = deploy("root", true);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.message(),
            "Démarrage de l'agent en échec (rien n'a été laissé sur la machine) :\nPulling halvex-ombix-agent\n"
            "Error response from daemon: pull access denied for halvex/ombix-agent");
  // The registration is made before the start, so a failed start has two things to undo: the
  // folder on the host and the machine on the server.
  EXPECT_TRUE(contains(server_->log(), "DELETE /machines/m1"));
  EXPECT_NE(rig_->host().calls().find("docker compose down"), std::string::npos);
  EXPECT_FALSE(fs::exists(rig_->inside("/root/halvex-ombix-agent")));

  // A clean-up that cannot take the project down says so instead of claiming nothing is left.
  rig_->host().set("compose_down_fails", "");
  // compose_up_fails is still set from the first half, so this start fails in the same way and
  // only the clean-up behaves differently.
  Deployed again = deploy("root", true);
  ASSERT_FALSE(again.result.ok());
  EXPECT_TRUE(again.result.message().starts_with(
      "Démarrage de l'agent en échec (nettoyage incomplet : Error: network halvex-ombix-agent_default busy) :\n"))
      << again.result.message();
}

TEST_F(AgentDeploy, DockerWithoutAccessNeedsTheGroupAndTheGrantOpensIt) {
  struct Case {
    // Neither account reaches the daemon directly. They differ in whether sudo wants a password
    // for the grant, and needs_password has to say which case applies.
    TestUser* user;
    bool needs_password;
  } cases[] = {{a().password.get(), true}, {a().docker_nopass.get(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user->name());
    Deployed first = deploy(c.user->name(), true);
    ASSERT_TRUE(first.result.ok()) << first.result.message();
    EXPECT_EQ(first.result->needs, "docker_group");
    EXPECT_EQ(first.result->needs_password, c.needs_password);
    EXPECT_EQ(first.detail("check", "error"), "Le compte « " + c.user->name() + " » n'a pas accès à Docker.");

    if (c.needs_password) {
      // With a wrong password the grant is not made, and the caller is asked for the same thing
      // again instead of getting an error.
      Deployed refused = deploy(c.user->name(), true, "faux", true);
      ASSERT_TRUE(refused.result.ok()) << refused.result.message();
      EXPECT_EQ(refused.result->needs, "docker_group");
      EXPECT_TRUE(refused.result->needs_password);
    }
    // The agent started for the first account is still listed as running by the docker stub.
    // Without emptying the list, the check for the second account would find an agent already
    // present and stop.
    rig_->host().set("running", "");
    // The fourth argument allows the grant. The password is passed only for the account whose sudo
    // asks for one.
    Deployed granted = deploy(c.user->name(), true, c.needs_password ? std::optional(c.user->password()) : std::nullopt, true);
    ASSERT_TRUE(granted.result.ok()) << granted.result.message() << "\n" << granted.steps();
    EXPECT_TRUE(granted.result->online);
    // A running process keeps the groups it was started with, so direct access here shows that
    // this check ran with the new membership and not with that of the earlier session.
    EXPECT_EQ(granted.detail("check", "done"), "Linux, Docker (accès direct), docker compose");
    EXPECT_NE(test::read_file(etc("group")).find(c.user->name()), std::string::npos);
  }
  // The line added to /etc/group went into the overlay and the host's own file stayed as it was.
  // This holds on a host that has no docker group itself.
  EXPECT_EQ(test::read_file("/etc/group").find("\ndocker:"), std::string::npos);
}

TEST_F(AgentDeploy, AFailingInstallerIsUndoneAndTheRegistrationDeleted) {
  server_->set_installer("fails");
  Deployed r = deploy("root", false);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.message(),
            "Installation de l'agent en échec (rien n'a été laissé sur la machine) :\nétape 1\nerreur : paquet introuvable");
  EXPECT_EQ(r.detail("start", "error"), r.result.message());
  const auto log = server_->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET /get"), 2);  // the install, then its --uninstall
  EXPECT_TRUE(contains(log, "DELETE /machines/m1"));
  // The token file is gone from the upper layer, so the claim in the message that nothing was left
  // is checked on disk and not just read from the text.
  EXPECT_FALSE(fs::exists(etc("halvex-ombix-agent/token")));
  EXPECT_NE(rig_->host().calls().find("systemctl disable --now halvex-ombix-agent"), std::string::npos);
}

TEST_F(AgentDeploy, AnInstallerThatCannotBeDownloadedIsAStartFailureNotASuccess) {
  server_->set_installer("missing");
  Deployed r = deploy("root", false);
  ASSERT_FALSE(r.result.ok());
  EXPECT_TRUE(r.result.message().starts_with("Installation de l'agent en échec (rien n'a été laissé sur la machine) :\n"))
      << r.result.message();
  // 22 is the exit status curl gives, when told to fail on HTTP errors, for an answer of 400 or
  // above.
  EXPECT_NE(r.result.message().find("Téléchargement de l'installateur impossible (code 22)"), std::string::npos);
  EXPECT_EQ(r.steps().find("start done"), std::string::npos);
  // The word is searched without a state, so not even "online running" may have been sent: a
  // failed start ends the run before any waiting.
  EXPECT_EQ(r.steps().find("online"), std::string::npos);
  const auto log = server_->log();
  // One request, against two for an installer that ran and failed: the script could not be
  // fetched, so no second fetch for --uninstall follows.
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET /get"), 1);
  EXPECT_TRUE(contains(log, "DELETE /machines/m1"));
}

TEST_F(AgentDeploy, AnAgentThatNeverComesOnlineEndsWithItsLogs) {
  server_->set_installer("silent");
  Deployed r = deploy("root", false);
  // An agent that is installed but silent still counts as a successful deployment. The caller gets
  // online false, the machine id and the logs to show.
  ASSERT_TRUE(r.result.ok()) << r.result.message();
  EXPECT_FALSE(r.result->online);
  EXPECT_EQ(r.result->machine_id, "m1");
  ASSERT_TRUE(r.result->logs);
  EXPECT_NE(r.result->logs->find("Ombix injoignable"), std::string::npos);
  EXPECT_EQ(r.detail("online", "error"),
            "L'agent tourne mais n'a pas encore joint Ombix (réseau, URL publique d'Ombix ?)");
  // The registration is kept, since the agent is running and may still reach the server later;
  // deleting it would make its token useless.
  EXPECT_FALSE(contains(server_->log(), "DELETE /machines/m1"));
  EXPECT_NE(rig_->host().calls().find("journalctl -u halvex-ombix-agent -n 15 --no-pager"), std::string::npos);
}

}  // namespace
}  // namespace hz
