// The update end to end: a real sshd with real sudo and stub system commands in a private mount
// namespace, the installer fetched over HTTP from the test's agent server, and a machine list
// that the test controls.
// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines and
// warns under the sanitizers; asio allocates and frees the frames itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>

#include <future>

#include "agent/agent_update.hpp"
#include "agent/agent_update_scripts.hpp"
#include "agent_server_fake.hpp"
#include "agent_sshd_rig.hpp"
#include "support/files.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs ombix_update_agent as a coroutine against the rig's host and keeps its result together with
// the progress messages it sent. The fixture starts the rig, then the fake agent server on the
// rig's host, then adds the rig's connection to an unlocked vault. A test writes the agent's files
// with install_native and calls update(), whose last_seen value decides, once the install has
// succeeded, whether the machine counts as back.
struct Updated {
  Result<UpdateResult> result;
  std::vector<Json> progress;
  // Gives one line per message in order of arrival, such as "connect running", so a test can
  // compare the whole course of an update with one string.
  std::string steps() const {
    std::string s;
    for (const auto& m : progress) s += m["step"].get<std::string>() + " " + m["state"].get<std::string>() + "\n";
    return s;
  }
  // Returns the first detail found for this step and state, or an empty string when no message
  // matches or the match has no detail.
  std::string detail(const std::string& step, const std::string& state) const {
    for (const auto& m : progress)
      if (m["step"] == step && m["state"] == state && m.contains("detail")) return m["detail"];
    return "";
  }
};

class AgentUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = test::AgentSshdRig::start(test::HostProfile{});
    if (!r) GTEST_SKIP() << r.message();
    rig_ = std::move(r).value();
    server_ = std::make_unique<test::AgentServerFake>(rig_->host());
    // The payload exists only once an UnlockedVault has been assigned, so that comes first, under
    // the same lock.
    auto l = state_.lock();
    **l = UnlockedVault{};
    rig_->add_to_vault((**l)->payload);
  }

  void install_native(bool env_file) {
    const fs::path etc = rig_->host().etc_upper();
    fs::create_directories(etc / "systemd/system");
    test::write_file(etc / "systemd/system/halvex-ombix-agent.service", "[Unit]\n");
    // With the unit alone the machine is still detected as native, but the update finds no
    // settings to work from.
    if (!env_file) return;
    fs::create_directories(etc / "halvex-ombix-agent");
    test::write_file(etc / "halvex-ombix-agent/agent.env",
                     "SERVER_URL=http://127.0.0.1:" + std::to_string(server_->port()) + "\n");
    test::write_file(etc / "halvex-ombix-agent/token", std::string(64, 'a') + "\n");
  }

  // The machine list answers with the machine seen at last_seen.
  Updated update(std::uint64_t last_seen) {
    AgentServerPort port;
    // The coroutine reads last_seen from the lambda object, not from its own frame, so port.call
    // must outlive every call it started.
    port.call = [last_seen](std::string method, std::string path) -> asio::awaitable<Result<Json>> {
      // Any request other than the machine list is answered with an error, so the updater cannot
      // depend on another route unnoticed.
      if (method != "GET" || path != "/machines") co_return make_error("inattendu");
      co_return Json{{"machines", Json::array({Json{{"id", "m1"},
                                                     {"remoteConnectionId", "root"},
                                                     {"status", "online"},
                                                     {"lastSeen", last_seen}}})}};
    };
    UpdateRequest req;
    req.connection_id = "root";
    UpdateTimeouts t;
    // One second with a poll every 200 ms leaves room for about five looks, which keeps the
    // not-back case short.
    t.online_wait = 1s;
    t.poll_every = 200ms;
    auto events = std::make_shared<MemoryChannel>();
    std::promise<Result<UpdateResult>> done;
    // The lambda captures nothing: its arguments live in the coroutine frame. Only p is a
    // reference, and it stays valid because update() waits on the future before done is destroyed.
    auto task = [](UpdateEnv env, UpdateRequest req, ChannelPtr ch,
                   std::promise<Result<UpdateResult>>& p) -> asio::awaitable<void> {
      p.set_value(co_await ombix_update_agent(std::move(env), std::move(req), std::move(ch)));
    };
    asio::co_spawn(rt_.io(), task(UpdateEnv{rt_, state_, rig_->known(), std::move(port), t}, std::move(req), events, done),
                   asio::detached);
    // The wait comes before take(), so messages sent before the updater returned are already in
    // the channel.
    Updated run{done.get_future().get(), {}};
    for (auto& m : events->take()) run.progress.push_back(Json::parse(m));
    return run;
  }

  Runtime rt_{2, 2};
  AppState state_;
  std::unique_ptr<test::AgentSshdRig> rig_;
  // Declared after rig_ and so destroyed before it, which keeps the rig alive as long as the
  // server built on its host.
  std::unique_ptr<test::AgentServerFake> server_;
};

TEST_F(AgentUpdate, ANativeUpdateWhoseDownloadAnswers404Fails) {
  install_native(true);
  server_->set_installer("missing");
  // A report one minute ahead would count as back, so the failure can only come from the update
  // itself.
  Updated r = update(unix_now_ms() + 60000);
  ASSERT_FALSE(r.result.ok()) << r.steps();
  EXPECT_TRUE(r.result.message().starts_with("Mise à jour en échec :\n")) << r.result.message();
  // No online step follows the error: a failed update ends the run before the wait for the
  // machine.
  EXPECT_EQ(r.steps(), "connect running\nconnect done\ncheck running\ncheck done\nupdate running\nupdate error\n");
  EXPECT_EQ(r.detail("check", "done"), "agent natif");
}

TEST_F(AgentUpdate, AMissingAgentEnvGivesItsOwnText) {
  install_native(false);
  Updated r = update(0);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.message(), kAgentEnvUnreadableText);
  EXPECT_EQ(r.detail("update", "error"), kAgentEnvUnreadableText);
}

TEST_F(AgentUpdate, AnAgentStillReportingFromBeforeTheUpdateIsNotBack) {
  install_native(true);
  // Read before update() begins, so it is at most the start time; since an equal time does not
  // count either, the two may fall in the same millisecond.
  const std::uint64_t before = unix_now_ms();  // the old agent's last report
  Updated r = update(before);
  ASSERT_TRUE(r.result.ok()) << r.result.message() << "\n" << r.steps();
  EXPECT_EQ(r.result->kind, "native");
  // The install succeeded, so the result is ok although the online step ended in error; only this
  // flag tells the caller that the agent has not reported.
  EXPECT_EQ(r.result->online, false);
  EXPECT_EQ(r.detail("online", "error"), "pas encore reconnecté à Ombix (vérifiez les journaux de l'agent)");
}

TEST_F(AgentUpdate, AMachineSeenAfterTheStartIsBack) {
  install_native(true);
  Updated r = update(unix_now_ms() + 60000);
  ASSERT_TRUE(r.result.ok()) << r.result.message() << "\n" << r.steps();
  EXPECT_EQ(r.result->online, true);
  EXPECT_EQ(r.detail("online", "done"), "reconnecté à Ombix");
  EXPECT_EQ(update_result_json(*r.result), (Json{{"kind", "native"}, {"online", true}, {"needsPassword", false}}));
}

}  // namespace
}  // namespace hz
