// The deployment on the real way to the agent server: register_machine and ombix_call through the
// sync login, against the agent test server, which hands out the stub installer at /get and hears
// it come online; the host is the sshd with real sudo of the other deployment tests.
// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines and
// warns under the sanitizers; asio allocates and frees the frames itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>

#include "agent/agent_deploy_rows.hpp"
#include "agent_server_fake.hpp"
#include "agent_sshd_rig.hpp"
#include "ombix_rig.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;

class AgentDeployThroughOmbix : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = test::AgentSshdRig::start({});
    if (!r) GTEST_SKIP() << r.message();
    host_ = std::move(r).value();
    host_->add_to_vault(ombix_.payload());
  }

  Result<DeployResult> deploy(MemoryChannel& events) {
    DeployRequest req;
    req.connection_id = "root";
    req.name = "##web 01/prod ";
    DeployTimeouts t;
    t.online_wait = 5s;
    t.poll_every = 200ms;
    DeployEnv env{ombix_.rt, *ombix_.app, host_->known(), agent_server_port(ombix_.ctx()), t};
    auto ch = std::shared_ptr<MemoryChannel>(&events, [](MemoryChannel*) {});
    return test::run_on(ombix_.rt, ombix_deploy_agent(std::move(env), std::move(req), ch));
  }

  test::OmbixRig ombix_;
  std::unique_ptr<test::AgentSshdRig> host_;
};

TEST_F(AgentDeployThroughOmbix, TheNativeAgentIsRegisteredInstalledAndSeenOnline) {
  ombix_.server.set_installer(test::stub_installer_text("ok", ombix_.server.online_url()));
  MemoryChannel events;
  auto r = deploy(events);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->online);
  EXPECT_EQ(r->machine_id, "m-1");
  EXPECT_EQ(r->hostname, "hote-test");
  const auto machines = ombix_.server.machines();
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0]["name"], "web 01-prod");
  EXPECT_EQ(machines[0]["status"], "online");
  bool registered_label = false;
  for (const auto& m : events.take()) registered_label |= m.find("« web 01-prod »") != std::string::npos;
  EXPECT_TRUE(registered_label);
  EXPECT_GE(ombix_.server.count("GET", "/machines/m-1"), 1u);
}

TEST_F(AgentDeployThroughOmbix, AMissingInstallerDeletesTheRegistrationAgain) {
  MemoryChannel events;
  auto r = deploy(events);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("Installation de l'agent en échec (rien n'a été laissé sur la machine) :\n"))
      << r.message();
  EXPECT_EQ(ombix_.server.count("DELETE", "/machines/m-1"), 1u);
  EXPECT_TRUE(ombix_.server.machines().empty());
}

}  // namespace
}  // namespace hz
