// NetBox requests over the wire against our own NetBox: what is sent, what each reply means, the
// time-out, and a self-signed certificate accepted only by the user's choice.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <thread>

#include "common/runtime.hpp"
#include "netbox/netbox_http.hpp"
#include "netbox_server.hpp"
#include "support/files.hpp"

namespace hz {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sends NetBox requests through the real client code to a NetboxTestServer and compares the JSON
// value or French message that comes back. The wire tests build a client with client_for, run the
// coroutine to its end with run_on, then read the server's request log to see what was sent. The
// HTTP test hooks are set through a free function and would outlast a test, so the fixture sets
// them before each one and clears them afterwards. The last test needs no server: it gives the
// resolver a look-up of its own and checks how each ending is reported.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";

// Spawns the coroutine on the runtime's executor and blocks the calling thread on the future until
// it finishes; an exception thrown inside op comes out of get(). Call it from the test thread
// only, since a runtime thread waiting here could be the one op needs to make progress.
template <class T>
T run_on(Runtime& rt, asio::awaitable<T> op) {
  return asio::co_spawn(rt.executor(), std::move(op), asio::use_future).get();
}

// A refused configuration is recorded with EXPECT and a default client is returned, because
// gtest's ASSERT macros can't be used in a function that returns a value. The test then goes on
// and fails at its own checks too.
NetboxClient client_for(const std::string& url, const std::string& token = kToken, bool insecure = false) {
  NetboxConfig config;
  config.url = url;
  config.token = SecretString(token);
  config.insecure_tls = insecure;
  auto c = netbox_client_new(config);
  EXPECT_TRUE(c.ok()) << c.message();
  return c.ok() ? std::move(c).value() : NetboxClient{};
}

struct NetboxWire : ::testing::Test {
  void SetUp() override { set_http_test_hooks(HttpTestHooks{}); }
  // Clearing with nullopt keeps this test's hooks from reaching later tests in the same program.
  void TearDown() override { set_http_test_hooks(std::nullopt); }

  // Sends a GET, with nullopt as the body. Only the time-out test passes its own limit; the others
  // run with kNetboxRequestLimit.
  Result<json> get(const NetboxClient& client, std::string path, NetboxQuery query = {},
                   std::chrono::milliseconds limit = kNetboxRequestLimit) {
    NetboxCall call{"GET", std::move(path), std::move(query), std::nullopt};
    return run_on(rt, netbox_request(rt.blocking_pool(), client, std::move(call), limit));
  }
  // Folds success and failure into one string so that a table can compare both: a blank 200 reply
  // reads "ok null", a failure reads as its bare message.
  std::string outcome(const NetboxClient& client, std::string path) {
    auto r = get(client, std::move(path));
    return r.ok() ? "ok " + r->dump() : r.message();
  }

  Runtime rt{1, 4};
};

// Gets a port with no listener: binding to port 0 makes the kernel pick a free one, getsockname
// reads which, and closing the socket leaves it unused, so a connection there is refused.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialising leaves sin_port at 0, which is what asks the kernel to choose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // In and out value: getsockname reads the buffer size from it and writes back the address
  // length.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(NetboxWire, RequestCarriesTheTokenAsksForJsonAndEncodesTheQueryWithPlus) {
  test::NetboxTestServer server(kToken);
  ASSERT_TRUE(server.running());
  // The base URL already ends in "/api/" and the call path starts with a slash, yet the server
  // must see a single "/api/extras/tags/".
  const NetboxClient client = client_for(server.url() + "/api/");
  // "É" is the two UTF-8 bytes C3 89 and becomes %C3%89, a space becomes "+", and "&" becomes %26
  // so that it doesn't start a new parameter.
  auto r = get(client, "/extras/tags/", {{"name", "Équipe Réseau & co"}, {"limit", "1"}});
  ASSERT_TRUE(r.ok()) << r.message();
  const auto requests = server.http().requests();
  // Must stop the test on a mismatch, because the lines below index the first entry.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/extras/tags/");
  EXPECT_EQ(requests[0].query, "name=%C3%89quipe+R%C3%A9seau+%26+co&limit=1");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Token ") + kToken);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  // A GET has no body, so no content type is announced; the POST below must announce one.
  EXPECT_EQ(requests[0].header("content-type"), "");

  NetboxCall post{"POST", "/extras/tags/", {}, json{{"name", "x"}, {"slug", "x"}}};
  auto made = run_on(rt, netbox_request(rt.blocking_pool(), client, std::move(post)));
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ((*made)["slug"], "x");
  const auto sent = server.http().requests().back();
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // Compared as parsed JSON, so spacing and key order in the sent text don't matter.
  EXPECT_EQ(json::parse(sent.body), (json{{"name", "x"}, {"slug", "x"}}));
}

// The token's form selects the scheme: this one, starting with "nbt_", goes out as "Bearer", while
// the plain hexadecimal kToken goes out as "Token".
TEST_F(NetboxWire, VersionTwoTokenGoesAsBearer) {
  const std::string token = "nbt_abcdef.0123456789";
  test::NetboxTestServer server(token);
  // Only the "ok " prefix is compared, since the status body is not the subject here.
  EXPECT_EQ(outcome(client_for(server.url(), token), "/status/").substr(0, 3), "ok ");
  EXPECT_EQ(server.http().requests().back().header("authorization"), "Bearer " + token);
}

TEST_F(NetboxWire, EachReplyGivesItsValueOrMessage) {
  test::NetboxTestServer server(kToken);
  const NetboxClient client = client_for(server.url());
  // Common stem of the 403 messages. A JSON detail is added after a dash; an HTML body adds
  // nothing.
  const std::string refused = "NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton et ses droits "
                              "(lecture/écriture IPAM et étiquettes)";
  const std::string html = "<html><body>Erreur</body></html>";
  struct Case {
    const char* path;  // under /api
    int status;
    std::string body;
    std::string type;
    std::string expected;
  };
  // An HTML error body is left out of the message, while JSON text is appended, a bare string with
  // its quotes. A 200 reply carrying HTML is still a failure, a whitespace body counts as JSON
  // null, and 499 shows the text used for a code with no reason phrase.
  const std::vector<Case> cases = {
      {"/a/", 400, R"({"address":["Duplicate IP address"],"detail":"x"})", "application/json",
       "NetBox a refusé la demande : address : Duplicate IP address ; x"},
      {"/b/", 400, html, "text/html", "NetBox a refusé la demande : requête invalide"},
      {"/c/", 400, "{}", "application/json", "NetBox a refusé la demande : requête invalide"},
      {"/d/", 401, R"({"detail":"Authentication credentials were not provided."})", "application/json",
       "NetBox refuse l'accès (401 Unauthorized) : vérifiez le jeton et ses droits (lecture/écriture IPAM et "
       "étiquettes) — Authentication credentials were not provided."},
      {"/e/", 403, R"({"detail":"You do not have permission to perform this action."})", "application/json",
       refused + " — You do not have permission to perform this action."},
      {"/f/", 403, html, "text/html", refused},
      {"/g/", 404, html, "text/html", "API NetBox introuvable à cette adresse (404)"},
      {"/h/", 500, R"("boom")", "application/json", R"(Erreur NetBox 500 Internal Server Error : "boom")"},
      {"/i/", 502, html, "text/html", "Erreur NetBox 502 Bad Gateway"},
      {"/j/", 499, "", "application/json", "Erreur NetBox 499 <unknown status code>"},
      {"/k/", 200, html, "text/html", "Réponse inattendue : cette adresse est-elle bien celle de NetBox ?"},
      {"/l/", 200, " \n", "application/json", "ok null"},
      {"/m/", 201, R"({"id":7})", "application/json", R"(ok {"id":7})"},
  };
  // fail() plants any canned reply, the 200 and 201 ones included. The paths differ, so all
  // replies can be set before the first request.
  for (const auto& c : cases) server.fail("GET", std::string("/api") + c.path, c.status, c.body, c.type);
  for (const auto& c : cases) EXPECT_EQ(outcome(client, c.path), c.expected) << c.path;
}

TEST_F(NetboxWire, RedirectIsNotFollowedSoAMissingTrailingSlashShowsAsItsStatus) {
  test::NetboxTestServer server(kToken);
  const NetboxClient client = client_for(server.url());
  EXPECT_EQ(outcome(client, "/status"), "Erreur NetBox 301 Moved Permanently");
  // Has to come before the next request, which does ask for the path with the slash. Zero here
  // proves the client did not go on to the redirect's target by itself.
  EXPECT_EQ(server.http().count("GET", "/api/status/"), 0u);
  EXPECT_EQ(outcome(client, "/status/").substr(0, 3), "ok ");
}

TEST_F(NetboxWire, SlowAnswerIsATimeOutAndAClosedPortIsUnreachable) {
  test::NetboxTestServer server(kToken);
  server.slow("GET", "/api/status/", 3s);
  const NetboxClient client = client_for(server.url());
  const auto started = std::chrono::steady_clock::now();
  // The limit of 400 ms is far below the server's 3 s delay, so the limit has to end the request.
  auto r = get(client, "/status/", {}, 400ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "NetBox ne répond pas (délai dépassé)");
  // 2500 ms is under the 3 s delay, which shows the call did not wait for the answer, and still
  // leaves about 2 s of slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

  const NetboxClient nowhere = client_for("http://127.0.0.1:" + std::to_string(closed_port()));
  const std::string m = outcome(nowhere, "/status/");
  // Only the prefix is fixed; the rest is the transport's own wording.
  EXPECT_TRUE(m.starts_with("NetBox injoignable : ")) << m;
}

TEST_F(NetboxWire, SelfSignedCertificateIsRefusedUnlessTheUserAcceptsIt) {
  test::TempDir dir;
  auto tls = test::make_self_signed_certificate(dir.path());
  ASSERT_TRUE(tls) << "openssl could not make the certificate";
  test::NetboxTestServer server(kToken, tls);
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.url().starts_with("https://"));

  EXPECT_EQ(outcome(client_for(server.url()), "/status/"),
            "Certificat TLS de NetBox refusé — s'il est auto-signé, cochez « Accepter un certificat auto-signé »");
  // The refusal comes during the TLS handshake, before any HTTP header, so the token was not sent.
  EXPECT_EQ(server.http().requests().size(), 0u);

  // Same server and token as above; only the insecure flag differs.
  const NetboxClient accepting = client_for(server.url(), kToken, true);
  auto version = run_on(rt, netbox_check(netbox_requester(rt.blocking_pool(), accepting)));
  ASSERT_TRUE(version.ok()) << version.message();
  EXPECT_EQ(*version, "4.1.3");
}

TEST_F(NetboxWire, SettingsCheckGivesTheVersionOrItsFailure) {
  test::NetboxTestServer server(kToken);
  auto check = [&](const std::string& token) {
    // The temporary client lives until the end of this full expression, and run_on blocks within
    // it, so the client is still there while the check runs.
    auto r = run_on(rt, netbox_check(netbox_requester(rt.blocking_pool(), client_for(server.url(), token))));
    return r.ok() ? *r : r.message();
  };
  EXPECT_EQ(check(kToken), "4.1.3");
  // The check also reads the address list, asking for one entry, so a token that can read the
  // status but not IPAM doesn't pass.
  EXPECT_EQ(server.queries("/api/ipam/ip-addresses/").back(),
            (std::vector<std::pair<std::string, std::string>>{{"limit", "1"}}));
  server.set_version(std::nullopt);
  // A status reply without a version still counts as a success, with a placeholder text.
  EXPECT_EQ(check(kToken), "version inconnue");
  EXPECT_EQ(check("wrong-token"), "NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton et ses droits "
                                  "(lecture/écriture IPAM et étiquettes) — Invalid token");
  // The token is valid here and only the address list is refused, which alone must fail the check.
  server.fail("GET", "/api/ipam/ip-addresses/", 403, R"({"detail":"You do not have permission to perform this action."})");
  EXPECT_EQ(check(kToken), "NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton et ses droits "
                           "(lecture/écriture IPAM et étiquettes) — You do not have permission to perform this action.");
}

TEST(NetboxResolver, EachEndOfALookUpGivesItsOutcome) {
  // Stands in for the system look-up, choosing the ending by host name. "slow" sleeps 1 s against
  // the 200 ms limit and then falls through to the unknown-name error, so without the limit it
  // would give a different message.
  NameResolver resolver([](const std::string& host, std::uint16_t port) -> Result<Endpoints> {
    auto at = [port](const char* ip) { return asio::ip::tcp::endpoint(asio::ip::make_address(ip), port); };
    if (host == "slow") std::this_thread::sleep_for(1s);
    if (host == "dual") return Endpoints{at("2001:db8::1"), at("10.0.0.7"), at("10.0.0.8")};
    if (host == "v6") return Endpoints{at("2001:db8::2"), at("2001:db8::1")};
    if (host == "none") return make_error(std::string(kLookupNoAddressText));
    if (host == "empty") return Endpoints{};
    return make_error("Name or service not known");
  });
  Runtime rt{1, 1};
  const NetboxResolve resolve = netbox_resolver(resolver, 200ms);
  auto outcome = [&](const char* name) {
    DnsOutcome o = run_on(rt, resolve(name));
    // The outcome holds either an address or a message ready for display; both become text for the
    // comparisons.
    if (const auto* a = std::get_if<asio::ip::address>(&o)) return a->to_string();
    return std::get<std::string>(o);
  };
  // The first IPv4 address wins even though an IPv6 one is listed before it.
  EXPECT_EQ(outcome("dual"), "10.0.0.7");
  // With no IPv4 address, the first IPv6 one is taken in the order given, not the lowest.
  EXPECT_EQ(outcome("v6"), "2001:db8::2");
  EXPECT_EQ(outcome("slow"), "« slow » : résolution DNS trop longue");
  EXPECT_EQ(outcome("none"), "« none » ne résout vers aucune adresse");
  // An empty list and the explicit no-address error above give the same message.
  EXPECT_EQ(outcome("empty"), "« empty » ne résout vers aucune adresse");
  EXPECT_EQ(outcome("gone"), "« gone » introuvable dans le DNS");
}

}  // namespace
}  // namespace hz
