// Agent links and host facts: the matching of machines to connections, the metrics conversion, and
// the two commands against the agent test server.
#include <gtest/gtest.h>

#include "agent/agent_links.hpp"
#include "ombix_rig.hpp"

namespace hz {
namespace {

using test::OmbixRig;

// Builds the smallest connection the tests need. The id doubles as the name, and the port follows
// the protocol: 3389 for Rdp, 22 for everything else, Serial included.
Connection conn(std::string id, std::string host, ConnectionProtocol p = ConnectionProtocol::Ssh) {
  Connection c;
  c.id = std::move(id);
  c.name = c.id;
  c.host = std::move(host);
  c.protocol = p;
  c.port = p == ConnectionProtocol::Rdp ? 3389 : 22;
  return c;
}

// Flattens the links into one string in list order, so a single comparison checks their number,
// order, ids and status together. Each link leaves a space behind it, which is why the expected
// texts end with one; no links gives an empty string.
std::string links_text(const std::vector<AgentLink>& links) {
  std::string out;
  for (const auto& l : links) out += l.connection_id + "->" + l.machine_id + "(" + l.status + ") ";
  return out;
}

TEST(HostNames, NormalizeAndShortenAsTheMatchingNeeds) {
  struct Case {
    std::string in, normal, short_name;
  };
  const std::vector<Case> cases = {
      {"  Web01.Example.COM. ", "web01.example.com", "web01"},
      {"web01.example.com...", "web01.example.com", "web01"},
      {"10.0.0.5", "10.0.0.5", "10.0.0.5"},
      {"FE80::1", "fe80::1", "fe80::1"},
      {"ÉCOLE.Lan", "école.lan", "école"},
      {"STRASSE-ẞ", "strasse-ß", "strasse-ß"},
      {"...", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_host(c.in), c.normal);
    EXPECT_EQ(short_host(c.in), c.short_name);
  }
}

TEST(AgentMatching, LinksConnectionsToMachinesByIdThenByName) {
  struct Case {
    const char* name;
    std::vector<Connection> connections;
    Json machines;
    std::string expected;
  };
  // A machine without a status is expected as offline. In the address case, shortening both sides
  // would give 10 and 10 and link two unrelated hosts. In the rule 1 case m1 comes first and
  // matches by name, yet m2 wins because its remoteConnectionId is c1. The serial and blank host
  // cases carry a matching remoteConnectionId too, which shows that those connections are dropped
  // before either rule applies.
  const std::vector<Case> cases = {
      {"trailing dot and case", {conn("c1", "Web01.Example.COM.")},
       Json::array({{{"id", "m1"}, {"hostname", "web01.example.com"}, {"status", "online"}}}), "c1->m1(online) "},
      {"short name", {conn("c1", "web01.example.com")}, Json::array({{{"id", "m1"}, {"name", "WEB01"}}}),
       "c1->m1(offline) "},
      {"an address is never shortened", {conn("c1", "10.0.0.5")},
       Json::array({{{"id", "m1"}, {"sshHost", "10.0.0.5.local"}}}), ""},
      {"same address", {conn("c1", "10.0.0.5", ConnectionProtocol::Rdp)},
       Json::array({{{"id", "m1"}, {"sshHost", "10.0.0.5"}, {"status", "pending"}}}), "c1->m1(pending) "},
      {"rule 1 beats an earlier name match", {conn("c1", "web01")},
       Json::array({{{"id", "m1"}, {"name", "web01"}}, {{"id", "m2"}, {"remoteConnectionId", "c1"}}}), "c1->m2(offline) "},
      {"remote id compared exactly", {conn("c1", "x")}, Json::array({{{"id", "m1"}, {"remoteConnectionId", "C1"}}}), ""},
      {"serial never linked", {conn("c1", "web01", ConnectionProtocol::Serial)},
       Json::array({{{"id", "m1"}, {"remoteConnectionId", "c1"}}}), ""},
      {"blank host never linked", {conn("c1", "  ")}, Json::array({{{"id", "m1"}, {"remoteConnectionId", "c1"}}}), ""},
      {"blank and mistyped members skipped", {conn("c1", "db")},
       Json::array({{{"id", "m1"}, {"sshHost", "  "}, {"hostname", 5}, {"name", "db.lan"}}}), "c1->m1(offline) "},
      {"machine without id", {conn("c1", "db")}, Json::array({{{"name", "db"}, {"status", "online"}}}), "c1->(online) "},
      {"one machine, several connections", {conn("c1", "db"), conn("c2", "DB.lan")},
       Json::array({{{"id", "m1"}, {"name", "db"}}}), "c1->m1(offline) c2->m1(offline) "},
      {"no machines", {conn("c1", "db")}, Json::array(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(links_text(match_machines_to_connections(c.connections, c.machines)), c.expected);
  }
}

// Keeps two outcomes apart: "none" means the conversion gave no facts, while {"ips":[]} means it
// gave facts with nothing filled in. Comparing the serialized text also proves that unusable
// values are left out rather than written as null or zero.
std::string info_text(const Json& machine) {
  auto info = host_info_from_metrics(machine);
  return info ? serialize_host_info(*info) : "none";
}

TEST(AgentMetrics, BecomeTheHostFactsOfTheBar) {
  struct Case {
    const char* name;
    Json machine;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no metrics", Json{{"os", "Debian"}}, "none"},
      {"metrics not an object", Json{{"metrics", Json::array()}}, "none"},
      {"empty metrics", Json{{"metrics", Json::object()}}, R"({"ips":[]})"},
      {"host name and system", Json{{"hostname", ""}, {"os", "  Microsoft WINDOWS Server 2022 "}, {"metrics", Json::object()}},
       R"({"hostname":"","osId":"windows","osName":"Microsoft WINDOWS Server 2022","ips":[]})"},
      {"blank system", Json{{"os", "   "}, {"metrics", Json::object()}}, R"({"ips":[]})"},
      {"three zero loads", Json{{"metrics", {{"load", {0, 0, 0}}}}}, R"({"ips":[]})"},
      {"load with a text inside", Json{{"metrics", {{"load", {0.5, "x", 0.2, 0.1}}}}}, R"({"ips":[],"load":[0.5,0.2,0.1]})"},
      {"two loads", Json{{"metrics", {{"load", {0.5, 0.2}}}}}, R"({"ips":[]})"},
      {"memory used beyond total", Json{{"metrics", {{"mem", {{"total", 100}, {"used", 150}}}}}},
       R"({"ips":[],"memTotal":100,"memAvailable":0})"},
      {"memory total not an integer", Json{{"metrics", {{"mem", {{"total", 1.5}, {"used", 1}}}}}}, R"({"ips":[]})"},
      {"uptime and cpu", Json{{"metrics", {{"uptime", 90061}, {"cpu", 12.5}}}}, R"({"ips":[],"uptimeSecs":90061,"cpuPercent":12.5})"},
      {"negative uptime", Json{{"metrics", {{"uptime", -4}}}}, R"({"ips":[]})"},
      {"Windows system disk chosen", Json{{"metrics", {{"disks", Json::array({{{"mount", "D:\\"}, {"total", 5}}, {{"mount", "c:\\"}, {"total", 10}, {"used", 4}}})}}}},
       R"({"ips":[],"diskTotal":10,"diskUsed":4,"diskLabel":"c:"})"},
      {"first disk as a fallback", Json{{"metrics", {{"disks", Json::array({{{"mount", "/data"}, {"total", 7}}})}}}},
       R"({"ips":[],"diskTotal":7,"diskLabel":"/data"})"},
      {"root disk chosen", Json{{"metrics", {{"disks", Json::array({{{"mount", 3}}, {{"mount", "/"}, {"used", 2}}})}}}},
       R"({"ips":[],"diskUsed":2,"diskLabel":"/"})"},
      {"empty disk list", Json{{"metrics", {{"disks", Json::array()}}}}, R"({"ips":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(info_text(c.machine), c.expected);
  }
}

TEST(AgentCommands, ListLinksAndHostFactsOfTheOpenVault) {
  OmbixRig rig;
  rig.payload().connections = {conn("c1", "web01.lan"), conn("c2", "desk.lan", ConnectionProtocol::Rdp),
                               conn("c3", "nothing.lan")};
  // The machines carry bare names, so web01.lan and desk.lan link through their short names, and
  // nothing.lan stays without a machine. Only m2 has metrics, which sets up the null info checked
  // for c1.
  rig.server.set_machines(Json::array(
      {{{"id", "m1"}, {"name", "web01"}, {"status", "online"}},
       {{"id", "m2"}, {"name", "desk"}, {"status", "offline"}, {"os", "Windows 11"},
        {"metrics", {{"cpu", 40}, {"mem", {{"total", 1000}, {"used", 250}}}}}}}));
  auto links = test::run_on(rig.rt, ombix_agents(rig.ctx()));
  ASSERT_TRUE(links) << links.message();
  EXPECT_EQ(*links, Json::parse(R"([{"connectionId":"c1","machineId":"m1","machineName":"web01","status":"online"},
                                    {"connectionId":"c2","machineId":"m2","machineName":"desk","status":"offline"}])"));
  auto facts = test::run_on(rig.rt, ombix_host_info(rig.ctx(), "c2"));
  ASSERT_TRUE(facts) << facts.message();
  // Available memory is the total less the used part: 1000 - 250 = 750.
  EXPECT_EQ(*facts, Json::parse(R"({"status":"offline","machineName":"desk","info":{"osId":"windows","osName":"Windows 11",
                                    "ips":[],"memTotal":1000,"memAvailable":750,"cpuPercent":40.0}})"));
  // A linked machine without metrics still gives an answer, with info set to null. That differs
  // from c3 below, which has no machine and whose whole answer is null.
  auto bare = test::run_on(rig.rt, ombix_host_info(rig.ctx(), "c1"));
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["info"], Json(nullptr));
  auto none = test::run_on(rig.rt, ombix_host_info(rig.ctx(), "c3"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json(nullptr));
}

TEST(AgentCommands, AskTheServerFirstThenFindTheVaultLocked) {
  OmbixRig rig;
  // The member exists but holds a text instead of a list. The last argument, 1, is the rule's
  // times, so this reply is meant for the first request and not for the delayed one further down.
  rig.server.add_rule("GET", "/machines", 200, R"({"machines":"x"})", "application/json", 1);
  rig.payload().connections = {conn("c1", "web01")};
  auto empty = test::run_on(rig.rt, ombix_agents(rig.ctx()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::array()) << "a reply without a machine list means no machines";
  // Locked while the request is out: the request went, then the vault is found locked.
  rig.server.add_delay("GET", "/machines", std::chrono::milliseconds(600));
  // Started with a future so that this thread stays free to lock the vault while the request is
  // out; run_on would hold it until the answer.
  auto pending = asio::co_spawn(rig.rt.executor(), ombix_agents(rig.ctx()), asio::use_future);
  // The 200 ms must stay well below the 600 ms delay: long enough for the request to leave, short
  // enough for the vault to be locked before the reply comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  **rig.app->lock() = std::nullopt;
  auto locked = pending.get();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.message(), "Coffre verrouillé");
  // One request for the reply without a list and one for the locked run. The second proves that
  // the command asked the server before it looked at the vault again.
  EXPECT_EQ(rig.server.count("GET", "/machines"), 2u);
}

}  // namespace
}  // namespace hz
