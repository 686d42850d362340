// The sync server client against our own test server: the connection test, the login and its
// token cache, transport failures and the strict reply readers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sync/sync_client.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_replies.hpp"
#include "sync_rig.hpp"
#include "sync_server.hpp"

namespace hz {
namespace {

using test::ServerRule;
using test::SyncRig;
using test::SyncTestServer;

// Runs the connection test to its end on the rig's runtime and flattens the outcome to one string:
// "ok" on success, the error message otherwise. A table row can then state success and failure in
// the same column.
std::string test_text(SyncRig& rig, std::string url, std::string user, std::string password) {
  auto r = test::run_on(rig.rt, sync_test(rig.rt.blocking_pool(), url, user, SecretString(password)));
  return r ? std::string("ok") : r.message();
}

// Lets the kernel pick a free loopback port, reads its number back and closes the socket without
// ever listening on it. A connection to that port is then refused at once, as long as no other
// process takes it in between.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so sin_port stays 0, which asks bind for any free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // getsockname gives the port in network byte order; the URLs need it in host order.
  return ntohs(a.sin_port);
}

// One row of the table below. The two counts show how far the connection test got: 0 and 0 means
// refused before any request, 1 and 0 stopped after /health, 1 and 1 reached the login.
struct TestCase {
  const char* name;
  std::string url_suffix;  // appended to the server's address ("" for none)
  const char* user;
  const char* password;
  // Without a rule the test server judges the login itself, against the account alice / pw.
  std::optional<ServerRule> rule;
  std::string expected;
  std::size_t health_requests;
  std::size_t login_requests;
};

TEST(SyncTest, AnswersEachServerReplyWithItsText) {
  SyncRig rig;
  // Default hooks, so that nothing set by another test, such as its CA file, applies here.
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  auto forced = [](const char* method, const char* path, int status, std::string body = "{}",
                   std::string type = "application/json") {
    return ServerRule{method, path, test::HttpTestResponse{status, std::move(body), std::move(type)}};
  };
  const std::vector<TestCase> cases = {
      {"blank address", "", "alice", "pw", std::nullopt, "URL du serveur manquante", 0, 0},
      {"blank user", "", "   ", "pw", std::nullopt, "Nom d'utilisateur manquant", 0, 0},
      {"health 503", "/", "alice", "pw", forced("GET", "/health", 503), "Serveur injoignable (HTTP 503)", 1, 0},
      {"login 401", "/", "alice", "wrong", std::nullopt, "Identifiants refusés", 1, 1},
      {"login 403", "/", "alice", "pw", forced("POST", "/auth/login", 403), "Identifiants refusés", 1, 1},
      {"login 429", "/", "alice", "pw", forced("POST", "/auth/login", 429), "Trop de tentatives, réessayez plus tard", 1, 1},
      {"login 500", "/", "alice", "pw", forced("POST", "/auth/login", 500), "Serveur : HTTP 500", 1, 1},
      {"login page instead of JSON", "/", "alice", "pw",
       forced("POST", "/auth/login", 200, "<html><body>Bienvenue</body></html>", "text/html"),
       "Réponse de connexion illisible", 1, 1},
      {"login with an empty token", "/", "alice", "pw", forced("POST", "/auth/login", 200, R"({"token":""})"),
       "Réponse de connexion illisible", 1, 1},
      {"success with spaces and slashes around the address", "//  ", " alice ", "pw", std::nullopt, "ok", 1, 1},
  };
  // Each row has its own server, so the request counts start from zero; the rig is shared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncTestServer server;
    server.add_account("alice", "pw");
    if (c.rule) server.add_rule(*c.rule);
    // An empty suffix gives the plain server address, except in the row named "blank address",
    // which gets " // " and so trims down to nothing. That row is found by its name, so both
    // strings must stay equal. Other rows get two leading spaces plus their suffix: "//  " tests
    // the trimming at both ends.
    std::string url = c.url_suffix.empty() ? (std::string(c.name) == "blank address" ? " // " : server.url())
                                           : "  " + server.url() + c.url_suffix;
    EXPECT_EQ(test_text(rig, url, c.user, c.password), c.expected);
    EXPECT_EQ(server.count("GET", "/health"), c.health_requests);
    EXPECT_EQ(server.count("POST", "/auth/login"), c.login_requests);
  }
}

// The user name loses its surrounding tab and space, while an empty password is a value like
// another: it is sent, and an account with an empty password accepts it.
TEST(SyncTest, SendsTheTrimmedUserAndAnEmptyPasswordAsIs) {
  SyncRig rig;
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  SyncTestServer server;
  server.add_account("bob", "");
  EXPECT_EQ(test_text(rig, server.url(), "\tbob ", ""), "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Request 0 is the /health check and request 1 the login. Parsed JSON is compared, so the order
  // of the members does not matter.
  EXPECT_EQ(nlohmann::json::parse(reqs[1].body),
            (nlohmann::json{{"username", "bob"}, {"password", ""}, {"client", "desktop"}}));
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].header("authorization"), "");
  // With an Expect header the client could hold the body back until an interim 100 answer comes.
  EXPECT_EQ(reqs[1].headers.count("expect"), 0u);
}

// A refused connection has a text of its own, while an address that cannot be parsed and a reply
// that breaks off share the general network text.
TEST(SyncTransport, FailuresGiveTheirTexts) {
  SyncRig rig;
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  EXPECT_EQ(test_text(rig, "http://127.0.0.1:" + std::to_string(closed_port()), "alice", "pw"),
            "Connexion au serveur de synchronisation impossible");
  EXPECT_EQ(test_text(rig, "not a url at all", "alice", "pw"), "Erreur réseau lors de la synchronisation");
  {
    SyncTestServer server;
    server.add_account("alice", "pw");
    // The status is 200, but with the rule's last flag set the exchange must still count as a
    // network failure: the status alone does not make the check pass.
    server.add_rule(ServerRule{"GET", "/health", test::HttpTestResponse{200, std::string(4000, 'x')}, {}, false, true});
    EXPECT_EQ(test_text(rig, server.url(), "alice", "pw"), "Erreur réseau lors de la synchronisation");
  }
}

TEST(SyncTransport, AFileAddressReadsNoFile) {
  SyncRig rig;
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  auto dir = std::filesystem::temp_directory_path() / ("hz-sync-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Lies exactly where "/health" would point under the file address, with a plausible answer
  // inside. A client that followed file addresses would get past the first step.
  std::ofstream(dir / "health") << "{\"status\":\"ok\"}";
  // A FIFO blocks whoever opens it for reading: a read would hang the test instead of failing fast.
  ::mkfifo((dir / "auth").c_str(), 0600);
  EXPECT_EQ(test_text(rig, "file://" + dir.string(), "alice", "pw"), "Erreur réseau lors de la synchronisation");
  // The port is closed as in the refused connection test above, yet the general network text is
  // expected instead of the connection one: the scheme is turned down before any connection is
  // tried.
  EXPECT_EQ(test_text(rig, "ftp://127.0.0.1:" + std::to_string(closed_port()), "alice", "pw"),
            "Erreur réseau lors de la synchronisation");
  std::filesystem::remove_all(dir);
}

// The same server is tried twice and only the CA file in the hooks changes, so the difference
// between the two results comes from the certificate check.
TEST(SyncTransport, CertificatesAreCheckedAgainstTheTrustedStore) {
  SyncRig rig;
  auto dir = std::filesystem::temp_directory_path() / ("hz-sync-tls-" + std::to_string(::getpid()));
  auto tls = test::make_test_certificates(dir);
  ASSERT_TRUE(tls) << "openssl could not make the test certificates";
  SyncTestServer server(tls);
  server.add_account("alice", "pw");
  // Makes sure the server really speaks TLS; over plain HTTP no certificate would be involved.
  ASSERT_EQ(server.url().rfind("https://", 0), 0u);
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  EXPECT_EQ(test_text(rig, server.url(), "alice", "pw"), "Connexion au serveur de synchronisation impossible");
  set_sync_http_test_hooks(SyncHttpTestHooks{tls->ca_file});
  EXPECT_EQ(test_text(rig, server.url(), "alice", "pw"), "ok");
  // The hooks do not belong to the rig and outlive it, so the test CA must be taken out again
  // here.
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  std::filesystem::remove_all(dir);
}

TEST(SyncTransport, AServerStallingPastTwelveSecondsTimesOut) {
  SyncRig rig;
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  SyncTestServer server;
  server.add_account("alice", "pw");
  // No answer and the stall flag, on the login alone: /health still replies, so the whole wait is
  // spent on the login.
  server.add_rule(ServerRule{"POST", "/auth/login", std::nullopt, {}, true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test_text(rig, server.url(), "alice", "pw"), "Serveur de synchronisation injoignable (délai dépassé)");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack under twelve seconds for timer rounding. The upper one
  // leaves four seconds for a slow machine, but a second full attempt, about 24 seconds in total,
  // would fail.
  EXPECT_GE(took, std::chrono::milliseconds(11900));
  EXPECT_LT(took, std::chrono::seconds(16));
}

SyncConfig config_for(const std::string& url, const std::string& user = "alice", const std::string& pw = "pw") {
  return SyncConfig{true, url, user, "default", SecretString(pw)};
}

// The token is kept in the sync state: a second login under the same generation returns it without
// a request, even though the address is now written without the extra spaces and slashes. Clearing
// it forces a new login, which yields a different token.
TEST(SyncLogin, CachesTheTokenOfTheCurrentGeneration) {
  SyncRig rig;
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  SyncTestServer server;
  server.add_account("alice", "pw");
  auto g = rig.generation();
  auto first = test::run_on(rig.rt, sync_login(rig.ctx(), config_for(" " + server.url() + "// "), g));
  ASSERT_TRUE(first);
  EXPECT_EQ(rig.status_events(), 1u);
  auto second = test::run_on(rig.rt, sync_login(rig.ctx(), config_for(server.url()), g));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->str(), second->str());
  EXPECT_EQ(server.count("POST", "/auth/login"), 1u);
  // Cleared (a refused token): the next request logs in again.
  clear_sync_token(rig.ctx(), g);
  auto third = test::run_on(rig.rt, sync_login(rig.ctx(), config_for(server.url()), g));
  ASSERT_TRUE(third);
  EXPECT_NE(third->str(), first->str());
  EXPECT_EQ(server.count("POST", "/auth/login"), 2u);
}

// Each failure is run twice against the same server. Under the current generation it must set
// last_error and emit one status event; under an older one it must leave no trace.
TEST(SyncLogin, FailuresAreReportedOnlyUnderTheCurrentGeneration) {
  struct Case {
    const char* name;
    // Without an answer the test server judges the password itself, as in the "refused" row.
    std::optional<test::HttpTestResponse> answer;
    std::string password;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"refused", std::nullopt, "wrong", "Identifiants de synchronisation refusés"},
      {"403", test::HttpTestResponse{403, "{}"}, "pw", "Identifiants de synchronisation refusés"},
      {"429", test::HttpTestResponse{429, "{}"}, "pw", "Trop de tentatives de connexion, réessayez plus tard"},
      {"502", test::HttpTestResponse{502, "{}"}, "pw", "Connexion au serveur : HTTP 502"},
      {"empty token", test::HttpTestResponse{200, R"({"token":""})"}, "pw", "Réponse de connexion illisible"},
      {"duplicate token", test::HttpTestResponse{200, R"({"token":"a","token":"b"})"}, "pw",
       "Réponse de connexion illisible"},
  };
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, so that no cached token or earlier event counts.
    SyncRig rig;
    SyncTestServer server;
    server.add_account("alice", "pw");
    if (c.answer) server.add_rule(ServerRule{"POST", "/auth/login", c.answer});
    auto g = rig.generation();
    EXPECT_FALSE(test::run_on(rig.rt, sync_login(rig.ctx(), config_for(server.url(), "alice", c.password), g)));
    EXPECT_EQ(rig.last_error(), c.text);
    EXPECT_EQ(rig.status_events(), 1u);
    // The same failure after a restart changed the generation: nothing written, nothing emitted.
    rig.sync->lock()->last_error.reset();
    // Passing g - 1 creates the same mismatch as a restart during the login. last_error was
    // emptied just before, so a write would show, and the event count must stay at the 1 of the
    // first run.
    EXPECT_FALSE(test::run_on(rig.rt, sync_login(rig.ctx(), config_for(server.url(), "alice", c.password), g - 1)));
    EXPECT_EQ(rig.last_error(), std::nullopt);
    EXPECT_EQ(rig.status_events(), 1u);
  }
}

TEST(SyncLogin, ALoginThatWentStaleReturnsItsTokenWithoutStoringIt) {
  SyncRig rig;
  set_sync_http_test_hooks(SyncHttpTestHooks{});
  SyncTestServer server;
  server.add_account("alice", "pw");
  // No canned answer, just a delay: the server's normal login reply comes 300 ms late.
  server.add_rule(ServerRule{"POST", "/auth/login", std::nullopt, std::chrono::milliseconds(300)});
  auto g = rig.generation();
  // Spawned with a future instead of run_on, so that this thread stays free to change the
  // generation during the login.
  auto fut = asio::co_spawn(rig.rt.executor(), sync_login(rig.ctx(), config_for(server.url()), g), asio::use_future);
  // 100 ms into the 300 ms delay the request should be under way, so the generation changes
  // between sending and reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rig.sync->lock()->generation += 1;
  auto token = fut.get();
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->empty());
  EXPECT_FALSE(rig.sync->lock()->token.has_value());
  EXPECT_EQ(rig.status_events(), 0u);
}

TEST(SyncReplies, ReadStrictly) {
  struct Case {
    const char* body;
    std::optional<std::uint64_t> version;
  };
  // Only a plain run of digits that fits 64 bits is a version: 18446744073709551615 is the
  // largest, and one more is refused instead of wrapping to 0. -0, 1.0 and 1e3 are refused
  // although their values are whole. A "version" inside a nested object is ignored, but a repeated
  // one at the top level is refused even with equal values.
  const std::vector<Case> put_cases = {
      {R"({"version":7})", 7},
      {R"( {"other":[1,{"version":"x"}],"version":18446744073709551615} )", 18446744073709551615ull},
      {R"({"version":18446744073709551616})", std::nullopt},
      {R"({"version":-1})", std::nullopt},
      {R"({"version":-0})", std::nullopt},
      {R"({"version":1.0})", std::nullopt},
      {R"({"version":1e3})", std::nullopt},
      {R"({"version":"7"})", std::nullopt},
      {R"({"version":7,"version":7})", std::nullopt},
      {R"({"version":7} x)", std::nullopt},
      {R"({"version":7}{})", std::nullopt},
      {R"([{"version":7}])", std::nullopt},
      {R"({"versions":7})", std::nullopt},
      {"", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& c : put_cases) EXPECT_EQ(read_put_response(c.body), c.version) << c.body;

  // Unknown members such as updatedAt are skipped, and data is handed over still in base64.
  auto blob = read_vault_blob(R"({"version":3,"data":"QUJD","updatedAt":"x"})");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->data, "QUJD");
  EXPECT_EQ(blob->version, 3u);
  EXPECT_FALSE(read_vault_blob(R"({"data":"QUJD"})"));
  EXPECT_FALSE(read_vault_blob(R"({"data":null,"version":3})"));

  // The token inside "user" is on another level, so it is not a duplicate.
  auto token = read_login_response(R"({"token":"abc","expiresIn":3600,"user":{"token":1}})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->str(), "abc");
  EXPECT_FALSE(read_login_response(R"({"token":5})"));

  // What the writers send reads back as the same values.
  EXPECT_EQ(nlohmann::json::parse(write_put_request(42, "QUJD")), (nlohmann::json{{"baseVersion", 42}, {"data", "QUJD"}}));
  // A quote, a backslash, a line break and a non-ASCII letter must survive the escaping unchanged.
  EXPECT_EQ(nlohmann::json::parse(write_login_request("é\"\\", "p\nw").str()),
            (nlohmann::json{{"username", "é\"\\"}, {"password", "p\nw"}, {"client", "desktop"}}));
}

TEST(SyncAddress, TrimsSpacesAndTrailingSlashesAndKeepsAPath) {
  // The outer spaces go first, then both slashes; the path "/sync" stays part of the address.
  EXPECT_EQ(trim_server_url("  https://s.example/sync//  "), "https://s.example/sync");
  EXPECT_EQ(vault_endpoint_url("https://s.example/sync/"), "https://s.example/sync/api/v1/vault");
  // No-break and em spaces count as spaces too, so nothing is left of this address.
  EXPECT_EQ(trim_server_url("\u00a0 // \u2003"), "");
}

}  // namespace
}  // namespace hz
