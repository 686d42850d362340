// The agent-server client against the agent test server: the login shared with sync and its one
// retry after a 401, the texts of failed replies, the preconditions that send nothing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/ombix_client.hpp"
#include "ombix_rig.hpp"

namespace hz {
namespace {

using test::OmbixRig;

// Sends requests through ombix_call to the rig's test server and reduces each outcome to one text,
// so values and errors are compared alike. A call checks the sync settings, logs in if no token is
// held, checks the method and only then sends; a 401 leads to one new login and one more try. The
// tests set up the vault, the token and the server's rules beforehand, then read the request and
// login counts to see how far a call got.
Result<Json> call(OmbixRig& rig, std::string method, std::string path, std::optional<Json> body = std::nullopt) {
  return test::run_on(rig.rt, ombix_call(rig.ctx(), std::move(method), std::move(path), std::move(body)));
}

// The "ok:" prefix keeps a success apart from an error with the same text: a null value gives
// "ok:null", an empty error text gives an empty string.
std::string text_of(const Result<Json>& r) { return r ? "ok:" + r->dump() : r.message(); }

// Writes into the shared sync state, so the next call sends this token at once and logs in only
// after it is refused.
void seed_token(OmbixRig& rig, const char* token) { rig.sync->lock()->token = SecretString(token); }

TEST(OmbixCall, RetriesOnceAfterA401WithANewLogin) {
  struct Case {
    const char* name;
    const char* seeded_token;       // a token the server does not know: a real 401
    int forced_401s;                // 401 answers forced on /status (-1: always)
    const char* forced_body;
    // The test server accepts "pw"; "faux" makes the login after the 401 fail.
    const char* vault_password;
    std::string expected;
    // A stale token costs one refused request, one login and one more request: 2 and 1. With no
    // token the login comes first, so two 401 answers give 2 and 2. There is no third request even
    // when the 401 is forced every time.
    std::size_t status_requests;
    std::size_t logins;
  };
  // When the new login is refused, the call ends after a single status request and reports the
  // login's error, not the 401.
  const std::vector<Case> cases = {
      {"expired token then success", "stale", 0, "", "pw", R"(ok:{"status":"ok","version":"test"})", 2, 1},
      {"401 twice with an error text", nullptr, -1, R"({"error":"jeton refusé"})", "pw", "jeton refusé", 2, 2},
      {"401 twice without an error text", nullptr, -1, "", "pw", "Ombix : HTTP 401", 2, 2},
      {"401 then the new login refused", "stale", 0, "", "faux", "Identifiants de synchronisation refusés", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OmbixRig rig(true, c.vault_password);
    if (c.seeded_token) seed_token(rig, c.seeded_token);
    // With zero no rule is added, and the 401 comes from the server's own check of the seeded
    // token.
    if (c.forced_401s != 0) rig.server.add_rule("GET", "/status", 401, c.forced_body, "application/json", c.forced_401s);
    EXPECT_EQ(text_of(call(rig, "GET", "/status")), c.expected);
    EXPECT_EQ(rig.server.count("GET", "/status"), c.status_requests);
    EXPECT_EQ(rig.logins(), c.logins);
    if (c.seeded_token && c.expected.starts_with("ok:")) {
      ASSERT_TRUE(rig.token());
      EXPECT_NE(*rig.token(), c.seeded_token) << "the token of the new login replaces the refused one";
    }
  }
}

// A 403 refuses the action, not the token, so a new login would not help. The first call logs in;
// after the second the counts stand at two requests and one login.
TEST(OmbixCall, A403IsNotRetriedAndKeepsTheToken) {
  OmbixRig rig;
  ASSERT_TRUE(call(rig, "GET", "/status"));
  const auto token = rig.token();
  rig.server.add_rule("GET", "/status", 403, R"({"error":"accès refusé"})");
  EXPECT_EQ(text_of(call(rig, "GET", "/status")), "accès refusé");
  EXPECT_EQ(rig.server.count("GET", "/status"), 2u);
  EXPECT_EQ(rig.logins(), 1u);
  EXPECT_EQ(rig.token(), token);
}

TEST(OmbixCall, ReadsTheReplyAsTheCallerExpects) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string type;
    std::string expected;
  };
  // A 2xx reply that is not JSON counts as a success holding null, so callers must allow for null
  // before reading fields. In a failed reply only a string under "error" is used, even an empty
  // one; a number, an array or a page gives the general text with the status.
  const std::vector<Case> cases = {
      {"2xx JSON", 200, R"({"a":[1,2]})", "application/json", R"(ok:{"a":[1,2]})"},
      {"204 without a body", 204, "", "application/json", "ok:null"},
      {"2xx that is not JSON", 200, "pas du JSON", "text/plain", "ok:null"},
      {"2xx HTML page", 200, "<html><body>Portail</body></html>", "text/html", "ok:null"},
      {"error text taken as is", 500, R"({"error":"base pleine"})", "application/json", "base pleine"},
      {"empty error text", 500, R"({"error":""})", "application/json", ""},
      {"error that is a number", 500, R"({"error":5})", "application/json", "Ombix : HTTP 500"},
      {"error reply without a body", 404, "", "application/json", "Ombix : HTTP 404"},
      {"HTML error page", 502, "<html><body>Bad gateway</body></html>", "text/html", "Ombix : HTTP 502"},
      {"error reply that is an array", 400, R"(["error"])", "application/json", "Ombix : HTTP 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OmbixRig rig;
    rig.server.add_rule("GET", "/status", c.status, c.body, c.type);
    EXPECT_EQ(text_of(call(rig, "GET", "/status")), c.expected);
  }
}

TEST(OmbixCall, SendsNothingWithoutUsableSyncSettings) {
  struct Case {
    const char* name;
    std::optional<SyncConfig> config;
    bool locked;
  };
  const std::vector<Case> cases = {
      {"vault locked", std::nullopt, true},
      {"no sync settings", std::nullopt, false},
      {"sync disabled", SyncConfig{false, "", "alice", "default", SecretString("pw")}, false},
      {"address of white space", SyncConfig{true, "  \t ", "alice", "default", SecretString("pw")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OmbixRig rig;
    auto config = c.config;
    // The rig's address is known only once it runs, so an empty url in the table is filled in
    // here. The disabled case thus has a working address, and the disabled flag alone stops the
    // call.
    if (config && config->url.empty()) config->url = rig.server.url();
    rig.open_vault(config);
    // Emptying the optional locks the vault. The guard is a temporary released at the end of this
    // statement, so the calls below can take the lock.
    if (c.locked) **rig.app->lock() = std::nullopt;
    // A wrong method is reported only after the sync check.
    for (const char* method : {"GET", "PATCH"}) {
      EXPECT_EQ(text_of(call(rig, method, "/status")), kOmbixNeedsSyncText);
    }
    // ombix_requests() does not include logins, so the sync server's full list is checked to show
    // that not even a login was sent.
    EXPECT_TRUE(rig.server.sync().requests().empty());
  }
}

// Methods are compared with regard to case, so "get" is refused. The check comes after the login,
// hence one login but no request on the agent routes.
TEST(OmbixCall, RefusesOtherMethodsAfterTheLogin) {
  for (const char* method : {"get", "PATCH", "HEAD"}) {
    SCOPED_TRACE(method);
    OmbixRig rig;
    EXPECT_EQ(text_of(call(rig, method, "/status")), "méthode non autorisée");
    EXPECT_EQ(rig.logins(), 1u);
    EXPECT_TRUE(rig.server.ombix_requests().empty());
  }
}

TEST(OmbixCall, BuildsTheAddressFromTheTrimmedSyncBase) {
  OmbixRig rig;
  // Blanks have to go before the slashes, as the slashes are not at the end until then. What
  // remains joins the route prefix with a single slash.
  rig.open_vault(SyncConfig{true, "  " + rig.server.url() + "///  ", "alice", "default", SecretString("pw")});
  ASSERT_TRUE(call(rig, "PUT", "/remote/inventory", Json{{"connections", Json::array()}}));
  auto sent = rig.server.ombix_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/v1/ombix/remote/inventory");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *rig.token());
  EXPECT_EQ(sent[0].body, R"({"connections":[]})");
}

// Returns a port on which nothing listens: the kernel picks a free one, its number is read back,
// and the socket is closed without listen(), so a connection there is refused.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves sin_port at 0, which asks the kernel to choose the port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order and must be converted before it goes into a URL.
  return ntohs(a.sin_port);
}

TEST(OmbixCall, NamesTransportFailures) {
  {
    OmbixRig rig;
    ASSERT_TRUE(call(rig, "GET", "/status"));  // logged in: the next failure is the agent route's own
    rig.open_vault(SyncConfig{true, "http://127.0.0.1:" + std::to_string(closed_port()), "alice", "default",
                              SecretString("pw")});
    EXPECT_EQ(text_of(call(rig, "GET", "/status")), "Serveur Halvex injoignable");
  }
  {
    OmbixRig rig;
    // This rule goes straight to the sync server, so its path needs the full prefix that the rig's
    // own add_rule calls leave out.
    test::ServerRule stall{"GET", std::string(test::kOmbixPrefix) + "/status", std::nullopt};
    stall.stall = true;
    rig.server.sync().add_rule(stall);
    // A server that accepts the request but does not answer must be reported as a timeout, with a
    // text that differs from the refused connection above.
    EXPECT_EQ(text_of(call(rig, "GET", "/status")), "Serveur Halvex injoignable (délai dépassé)");
  }
}

}  // namespace
}  // namespace hz
