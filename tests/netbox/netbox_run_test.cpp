// The export run against an in-memory NetBox: order of requests, dry run against applied run, error lines.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "netbox/netbox_run.hpp"

namespace hz {
namespace {

using nlohmann::json;

// Tags, IP addresses and prefixes in memory; every write lands in `writes`; `fail` answers a route
// ("PATCH /ipam/ip-addresses/1/") with a message instead.
struct FakeNetbox {
  std::vector<json> tags;
  std::vector<json> addresses;
  std::vector<json> prefixes;
  // Keyed by method and path without the query, so one entry fails each request to that route,
  // whatever it searches for.
  std::map<std::string, std::string> fail;
  std::vector<std::string> calls;
  std::vector<std::string> writes;
  // Only the reply to an address creation loses its id; the stored address keeps it.
  bool created_without_id = false;
  // Starts well above the ids the tests seed by hand (1, 2, 3, 8), so an id of 100 or more in an
  // expected write was given by this fake.
  std::uint64_t next_id = 100;

  // The first pair with this key wins; a missing key reads as an empty string.
  static std::string query_value(const NetboxCall& c, const std::string& key) {
    for (const auto& [k, v] : c.query)
      if (k == key) return v;
    return {};
  }

  // Logs the request first, then looks for an injected failure, then tries the routes. A failed
  // request therefore still shows in `calls`, and a failed write in `writes`. A route not listed
  // here ends in an error, so an unexpected request surfaces in the test.
  Result<json> answer(const NetboxCall& c) {
    const std::string route = c.method + " " + c.path;
    calls.push_back(route);
    // json keeps object keys sorted, so the dumped body is the same text whatever order the run
    // filled it in, and tests can compare whole strings.
    if (c.method != "GET") writes.push_back(route + " " + c.body.value_or(json()).dump());
    if (const auto it = fail.find(route); it != fail.end()) return make_error(it->second);
    if (route == "GET /status/") return json{{"netbox-version", "4.1.3"}};
    if (route == "GET /extras/tags/") {
      json results = json::array();
      for (const auto& t : tags)
        if ((c.query[0].first == "slug" && t["slug"] == c.query[0].second) ||
            (c.query[0].first == "name" && t["name"] == c.query[0].second))
          results.push_back(t);
      return json{{"results", results}};
    }
    if (route == "POST /extras/tags/") {
      json t = *c.body;
      t["id"] = next_id++;
      tags.push_back(t);
      return t;
    }
    if (route == "GET /ipam/ip-addresses/") {
      const std::string wanted = query_value(c, "address");
      json results = json::array();
      for (const auto& a : addresses) {
        const std::string text = a["address"];
        if (text.substr(0, text.find('/')) == wanted) results.push_back(a);
      }
      return json{{"results", results}};
    }
    if (route == "POST /ipam/ip-addresses/") {
      json a = *c.body;
      a["id"] = next_id++;
      a["vrf"] = nullptr;
      // Stored before the reply is chosen, so a later run finds the address even when the reply
      // had no id.
      addresses.push_back(a);
      if (created_without_id) return json{{"address", a["address"]}};
      return a;
    }
    if (c.method == "PATCH") {
      for (auto& a : addresses)
        if ("/ipam/ip-addresses/" + std::to_string(a["id"].get<std::uint64_t>()) + "/" == c.path) {
          // update() replaces whole top-level keys: a PATCH with "tags" overwrites the old list,
          // so tags to be kept must be in the body.
          a.update(*c.body);
          return a;
        }
      return make_error("API NetBox introuvable à cette adresse (404)");
    }
    // The query is not applied: each request gets every stored prefix, and choosing among them is
    // left to the run.
    if (route == "GET /ipam/prefixes/") return json{{"results", prefixes}};
    return make_error("route inconnue " + route);
  }

  // The call is taken by value so that it lives in the coroutine frame. An awaitable starts only
  // when awaited, so the request is logged at that moment, not when handle() is called.
  asio::awaitable<Result<json>> handle(NetboxCall c) { co_return answer(c); }
  NetboxRequest request() {
    // Captures `this`: the fake must stay in place for as long as the returned function is used.
    return [this](NetboxCall c) { return handle(std::move(c)); };
  }
};

// Name lookups from a map. A name without an entry gives an outcome built from an error text
// instead of an address, and `asked` records each lookup, so tests can see repeated or needless
// ones.
struct FakeDns {
  std::map<std::string, DnsOutcome> answers;
  std::vector<std::string> asked;
  asio::awaitable<DnsOutcome> handle(std::string name) {
    asked.push_back(name);
    const auto it = answers.find(name);
    co_return it != answers.end() ? it->second : DnsOutcome("« " + name + " » introuvable dans le DNS");
  }
  NetboxResolve resolve() {
    return [this](std::string n) { return handle(std::move(n)); };
  }
};

Connection conn(std::string name, std::string host) {
  Connection c;
  c.name = std::move(name);
  c.host = std::move(host);
  return c;
}

NetboxClient client() {
  NetboxConfig cfg;
  // Given with "/api/", yet the item links expected below start at the web root, without it.
  cfg.url = "https://nb.example/api/";
  cfg.token = SecretString("tok");
  return netbox_client_new(cfg).value();
}

// Drives one run to its end on an io_context of its own. The client and both functions are named
// locals so that they outlive the coroutine, which finishes inside io.run().
Result<NetboxSyncReport> run(FakeNetbox& nb, FakeDns& dns, std::string tag, std::vector<Connection> cs, bool apply) {
  asio::io_context io;
  Result<NetboxSyncReport> out;
  const NetboxClient c = client();
  const NetboxRequest request = nb.request();
  const NetboxResolve resolve = dns.resolve();
  asio::co_spawn(io, netbox_sync_run(c, request, resolve, std::move(tag), std::move(cs), apply),
                 [&](std::exception_ptr e, Result<NetboxSyncReport> r) {
                   // Thrown from the completion handler, the exception leaves through io.run() and
                   // fails the calling test instead of being lost.
                   if (e) std::rethrow_exception(e);
                   out = std::move(r);
                 });
  io.run();
  return out;
}

// "action address detail" per line, for comparing two runs.
std::vector<std::string> lines(const NetboxSyncReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.items) out.push_back(std::string(to_text(i.action)) + " " + i.address.value_or("-") + " " + i.detail);
  return out;
}

std::vector<Connection> sample() {
  return {conn("web", "web01"), conn("web-alias", "Web01."), conn("db", "10.1.2.3"), conn("old", "10.0.0.7"),
          conn("lo", "127.0.0.1")};
}

// Three runs share one fake: the dry run must leave it untouched, the applied run changes it, and
// the last one reads back what the second stored.
TEST(NetboxRun, DryRunWritesNothingAndListsWhatTheAppliedRunDoesThenAllIsUnchanged) {
  FakeNetbox nb;
  // Carries a foreign tag (id 3) and an old description, so the update has to change one and keep
  // the other.
  nb.addresses = {json{{"id", 1}, {"address", "10.0.0.7/24"}, {"description", "ancien"}, {"vrf", nullptr},
                       {"tags", {{{"id", 3}}}}}};
  nb.tags = {json{{"id", 3}, {"name", "autre"}, {"slug", "autre"}}};
  nb.prefixes = {json{{"prefix", "10.0.0.0/8"}}, json{{"prefix", "10.1.0.0/16"}}};
  FakeDns dns;
  dns.answers["web01"] = asio::ip::make_address("10.0.0.20");

  // The spaces around the tag must be gone in the notes and in the created tag.
  const auto dry = run(nb, dns, " Équipe Réseau ", sample(), false);
  ASSERT_TRUE(dry.ok()) << dry.message();
  EXPECT_TRUE(nb.writes.empty());
  EXPECT_FALSE(dry->applied);
  EXPECT_EQ(dry->notes, (std::vector<std::string>{"L'étiquette « Équipe Réseau » sera créée dans NetBox."}));
  EXPECT_EQ(lines(*dry), (std::vector<std::string>{
                             "update 10.0.0.7/24 À mettre à jour : description, étiquette",
                             "create 10.0.0.20/16 Sera créée (masque du préfixe 10.1.0.0/16)",
                             "create 10.1.2.3/16 Sera créée (masque du préfixe 10.1.0.0/16)",
                             "skip - 127.0.0.1 : adresse locale ou spéciale, ignorée",
                         }));
  EXPECT_EQ(dry->items[1].names, (std::vector<std::string>{"web", "web-alias"}));
  // One lookup for the two spellings, none for hosts that are already addresses. Checked before
  // the second run, since `asked` keeps growing.
  EXPECT_EQ(dns.asked, (std::vector<std::string>{"web01"}));

  const auto applied = run(nb, dns, " Équipe Réseau ", sample(), true);
  ASSERT_TRUE(applied.ok()) << applied.message();
  EXPECT_EQ(applied->notes, (std::vector<std::string>{"Étiquette « Équipe Réseau » créée dans NetBox."}));
  EXPECT_EQ(lines(*applied), (std::vector<std::string>{
                                 "update 10.0.0.7/24 Mis à jour : description, étiquette",
                                 "create 10.0.0.20/16 Créée (masque du préfixe 10.1.0.0/16)",
                                 "create 10.1.2.3/16 Créée (masque du préfixe 10.1.0.0/16)",
                                 "skip - 127.0.0.1 : adresse locale ou spéciale, ignorée",
                             }));
  EXPECT_EQ(applied->items[0].url, "https://nb.example/ipam/ip-addresses/1/");
  // The tag creation took id 100, so the first address created gets 101.
  EXPECT_EQ(applied->items[1].url, "https://nb.example/ipam/ip-addresses/101/");
  // The tag comes first because the later bodies need its id 100. The PATCH sends tag 3 along with
  // it, or the foreign tag would be dropped. Only the address that came from a host name has a
  // dns_name.
  EXPECT_EQ(nb.writes, (std::vector<std::string>{
                           R"j(POST /extras/tags/ {"color":"4c8cff","description":"Adresses synchronisées depuis Halvex Zuvova","name":"Équipe Réseau","slug":"equipe-reseau"})j",
                           R"j(PATCH /ipam/ip-addresses/1/ {"description":"old","tags":[{"id":3},{"id":100}]})j",
                           R"j(POST /ipam/ip-addresses/ {"address":"10.0.0.20/16","description":"web · web-alias","dns_name":"web01","status":"active","tags":[{"id":100}]})j",
                           R"j(POST /ipam/ip-addresses/ {"address":"10.1.2.3/16","description":"db","status":"active","tags":[{"id":100}]})j",
                       }));

  // Leaves only the third run's writes to be checked; tags and addresses stay.
  nb.writes.clear();
  const auto again = run(nb, dns, "Équipe Réseau", sample(), true);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_TRUE(nb.writes.empty());
  EXPECT_TRUE(again->notes.empty());
  for (const auto& item : again->items)
    EXPECT_TRUE(item.action == NetboxAction::unchanged || item.action == NetboxAction::skip) << item.detail;
}

TEST(NetboxRun, FailingPatchGivesAnErrorLineAndLaterAddressesGoOn) {
  FakeNetbox nb;
  nb.addresses = {json{{"id", 1}, {"address", "10.0.0.1/24"}, {"description", "x"}},
                  json{{"id", 2}, {"address", "10.0.0.2/24"}, {"description", "x"}}};
  // Address 1 fails, address 2 must still be updated and the run as a whole stays ok.
  nb.fail["PATCH /ipam/ip-addresses/1/"] = "NetBox a refusé la demande : description : trop long";
  FakeDns dns;
  const auto r = run(nb, dns, "", {conn("a", "10.0.0.1"), conn("b", "10.0.0.2")}, true);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(lines(*r), (std::vector<std::string>{"error - NetBox a refusé la demande : description : trop long",
                                                 "update 10.0.0.2/24 Mis à jour : description"}));
  EXPECT_FALSE(r->items[0].url.has_value());
  EXPECT_EQ(r->items[0].names, (std::vector<std::string>{"a"}));
}

// With applying on, each case must end in an error result, not in an error line. The request count
// shows how far the run got.
TEST(NetboxRun, FailuresThatEndTheRun) {
  struct Case {
    std::string tag;
    std::string route;
    // Injected as the reply of `route` and expected back unchanged; with an empty route nothing is
    // injected and the text is the run's own.
    std::string message;
    std::size_t calls;  // requests made, the failing one included
  } cases[] = {
      {"x", "GET /status/", "NetBox ne répond pas (délai dépassé)", 1},
      {"!!!", "", "Étiquette « !!! » invalide : utilisez des lettres ou des chiffres", 1},
      {"x", "GET /extras/tags/", "Erreur NetBox 500 Internal Server Error", 2},
      {"x", "POST /extras/tags/", "NetBox a refusé la demande : slug : existe déjà", 4},
  };
  // A fresh fake per case keeps the counts apart. The last case makes 4 requests: status, tag by
  // slug, tag by name, then the creation that fails.
  for (const auto& c : cases) {
    FakeNetbox nb;
    if (!c.route.empty()) nb.fail[c.route] = c.message;
    FakeDns dns;
    const auto r = run(nb, dns, c.tag, {conn("a", "10.0.0.1")}, true);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.message(), c.message);
    EXPECT_EQ(nb.calls.size(), c.calls) << c.message;
  }
}

TEST(NetboxRun, TagFoundByNameAfterSlugAndBlankTagMeansNone) {
  FakeNetbox nb;
  // The slug differs from the one the name would give, so only the second search, by name, finds
  // tag 8; no tag is created and no note appears.
  nb.tags = {json{{"id", 8}, {"name", "Prod"}, {"slug", "production"}}};
  FakeDns dns;
  const auto r = run(nb, dns, "Prod", {conn("a", "10.0.0.1")}, true);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->notes.empty());
  EXPECT_EQ(nb.writes.back(), R"j(POST /ipam/ip-addresses/ {"address":"10.0.0.1/32","description":"a","status":"active","tags":[{"id":8}]})j");

  FakeNetbox plain;
  // With a blank tag and no connection, the status request is the only one left.
  const auto blank = run(plain, dns, "   ", {}, true);
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"GET /status/"}));
}

TEST(NetboxRun, NoConnectionStillSettlesTheTag) {
  FakeNetbox nb;
  FakeDns dns;
  const auto r = run(nb, dns, "halvex", {}, true);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->items.empty());
  EXPECT_EQ(r->notes, (std::vector<std::string>{"Étiquette « halvex » créée dans NetBox."}));
}

TEST(NetboxRun, CreationReplyWithoutIdGivesALineWithoutUrl) {
  FakeNetbox nb;
  nb.created_without_id = true;
  FakeDns dns;
  // The brackets around an IPv6 host are removed, and with no prefix stored the mask falls back to
  // the full length, 128.
  const auto r = run(nb, dns, "", {conn("a", "[2001:db8::1]")}, true);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].detail, "Créée (aucun préfixe NetBox ne la contient : /128)");
  EXPECT_EQ(r->items[0].address, "2001:db8::1/128");
  EXPECT_FALSE(r->items[0].url.has_value());
}

TEST(NetboxRun, TagCreatedWithoutIdEndsTheRun) {
  FakeNetbox nb;
  FakeDns dns;
  // A reply without "id" to the tag creation.
  NetboxRequest request = [&nb](NetboxCall c) -> asio::awaitable<Result<json>> {
    if (c.method == "POST" && c.path == "/extras/tags/") co_return json{{"name", "x"}};
    co_return nb.answer(c);
  };
  asio::io_context io;
  Result<NetboxSyncReport> out;
  const NetboxClient cl = client();
  const NetboxResolve resolve = dns.resolve();
  asio::co_spawn(io, netbox_sync_run(cl, request, resolve, "x", {}, true),
                 [&](std::exception_ptr, Result<NetboxSyncReport> r) { out = std::move(r); });
  io.run();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "Réponse inattendue de NetBox à la création de l'étiquette");
}

// Same driving as run(), for the connection check: the result is set by the time io.run() returns.
Result<std::string> check(const NetboxRequest& request) {
  asio::io_context io;
  Result<std::string> out;
  asio::co_spawn(io, netbox_check(request), [&](std::exception_ptr, Result<std::string> r) { out = std::move(r); });
  io.run();
  return out;
}

TEST(NetboxCheck, VersionOrUnknownAndTheReadFailurePassesThrough) {
  FakeNetbox nb;
  EXPECT_EQ(check(nb.request()).value(), "4.1.3");
  // The check also reads addresses, so a token that may see the status but not the addresses is
  // caught; the last case below does just that.
  EXPECT_EQ(nb.calls, (std::vector<std::string>{"GET /status/", "GET /ipam/ip-addresses/"}));

  NetboxRequest no_version = [&nb](NetboxCall c) -> asio::awaitable<Result<json>> {
    // A status reply without the NetBox version is still a success, with a placeholder text.
    if (c.path == "/status/") co_return json{{"django-version", "5.0"}};
    co_return nb.answer(c);
  };
  EXPECT_EQ(check(no_version).value(), "version inconnue");

  nb.fail["GET /ipam/ip-addresses/"] = "NetBox refuse l'accès (403 Forbidden) : …";
  const auto denied = check(nb.request());
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.message(), "NetBox refuse l'accès (403 Forbidden) : …");
}

}  // namespace
}  // namespace hz
