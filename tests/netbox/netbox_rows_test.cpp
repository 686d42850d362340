// netbox_sync and netbox_test through the program's command table against our own NetBox, with host
// names answered by a look-up of the test's own.
#include <gtest/gtest.h>

#include <mutex>

#include "common/http_client.hpp"
#include "netbox_server.hpp"
#include "support/dispatch_rig.hpp"
#include "vault/app_state.hpp"

namespace hz {
namespace {

using nlohmann::json;

// Runs the netbox_sync and netbox_test commands by name through the dispatcher, as the program
// would, and checks both the report and what the server ended up storing. A test seeds the server
// with tags, prefixes and addresses, fills the vault with connections and settings, then calls
// sync as a dry run or for real. Names replaces the look-up, so no result depends on a real DNS.
// The server's audit list holds the writes and its request log holds each call, which is how a
// test proves that nothing, or only the expected objects, changed.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";

// web01 → 10.1.2.3; every other name is unknown. Counts the look-ups per name.
struct Names {
  // Guards asked, since a look-up may run on another thread than the test reading the counts.
  std::mutex m;
  std::map<std::string, int> asked;
  // The returned function keeps a pointer to this object, so Names must outlive whatever holds the
  // look-up.
  NameLookup lookup() {
    return [this](const std::string& host, std::uint16_t port) -> Result<Endpoints> {
      {
        // Held only for the count, not while the answer is built.
        std::lock_guard l(m);
        ++asked[host];
      }
      // Matches the exact spelling only, so "Web01." can resolve only if the command lowers the
      // case and drops the final dot first. The link-local IPv6 address comes first to show that
      // the IPv4 one is picked.
      if (host == "web01")
        return Endpoints{asio::ip::tcp::endpoint(asio::ip::make_address("fe80::1"), port),
                         asio::ip::tcp::endpoint(asio::ip::make_address("10.1.2.3"), port)};
      return make_error("Name or service not known");
    };
  }
  int count(const std::string& host) {
    std::lock_guard l(m);
    // A name that was not asked reads as 0, because operator[] inserts a zero entry.
    return asked[host];
  }
};

// Connections go in folder f1 unless told otherwise; nullopt puts one outside any folder.
Connection conn(std::string name, std::string host, std::optional<std::string> folder = "f1",
                ConnectionProtocol protocol = ConnectionProtocol::Ssh) {
  Connection c;
  // Built before the next line moves name away.
  c.id = name + "-id";
  c.name = std::move(name);
  c.host = std::move(host);
  c.protocol = protocol;
  c.folder_id = std::move(folder);
  return c;
}

struct NetboxSync : ::testing::Test {
  void SetUp() override { set_http_test_hooks(HttpTestHooks{}); }
  void TearDown() override { set_http_test_hooks(std::nullopt); }

  // Replaces the whole vault state with two folders and the given content, so a test can call it
  // again for a fresh start. The lock is released on return, before any command runs.
  void open_vault(std::vector<Connection> connections, std::optional<NetboxConfig> netbox) {
    auto l = rig.states.app->lock();
    ASSERT_TRUE(l);
    (**l).emplace();
    auto& payload = (**l)->payload;
    // f2 lies inside f1, so a recursive sync of f1 takes in the connections of both.
    payload.folders = {Folder{"f1", "Lab", std::nullopt, std::nullopt, std::nullopt},
                       Folder{"f2", "Sous", std::string("f1"), std::nullopt, std::nullopt}};
    payload.connections = std::move(connections);
    payload.settings.netbox = std::move(netbox);
  }
  NetboxConfig settings(const std::string& tag, const std::string& token = kToken) {
    NetboxConfig c;
    // The trailing slash is deliberate input: the links in the report must still have a single
    // slash after the host.
    c.url = server.url() + "/";
    c.token = SecretString(token);
    c.tag = tag;
    return c;
  }
  // folder is JSON so that a test can pass null for no folder; the defaults cover f1 and its
  // subfolders.
  Answer sync(bool apply, json folder = "f1", bool recursive = true) {
    return rig.call(d, "netbox_sync", json{{"folderId", folder}, {"recursive", recursive}, {"apply", apply}});
  }
  // "address action detail" for each line, or "- action detail" without an address.
  static std::vector<std::string> lines(const json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["items"])
      out.push_back(i.value("address", "-") + " " + i["action"].get<std::string>() + " " + i["detail"].get<std::string>());
    return out;
  }
  // Leaves the detail out because its wording differs between a dry run ("Sera créée") and an
  // applied one ("Créée"), while address and action must agree.
  static std::vector<std::string> actions(const json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["items"]) out.push_back(i.value("address", "-") + " " + i["action"].get<std::string>());
    return out;
  }

  // Declared before rig, whose look-up points into it: members are built in this order and
  // destroyed in reverse, so names is still there while rig exists.
  Names names;
  test::DispatchRig rig{{}, names.lookup()};
  Dispatcher d{rig.states, rig.runtime, rig.app, command_table()};
  test::NetboxTestServer server{kToken};
};

TEST_F(NetboxSync, DryRunWritesNothingTheAppliedRunDoesWhatItListedAndASecondRunFindsAllUnchanged) {
  const auto prod = server.add_tag("prod", "prod");
  // Already in NetBox with an old description and another tag, so it needs an update and not a
  // creation, and it keeps its own /24 mask.
  server.add_address("10.0.0.10/24", std::nullopt, "ancienne", "", {prod});
  server.add_prefix("10.0.0.0/8");
  server.add_prefix("10.1.0.0/16");
  open_vault({conn("web", "web01"), conn("db", "10.0.0.10"), conn("console", "COM1", "f2", ConnectionProtocol::Serial),
              conn("web-alias", "Web01.", "f2"), conn("ghost", "nowhere.example"), conn("lo", "127.0.0.1"),
              conn("ailleurs", "10.9.9.9", std::nullopt)},
             settings("Équipe Réseau"));

  auto dry = sync(false);
  ASSERT_TRUE(dry) << dry.message();
  EXPECT_TRUE(server.audit().empty());
  // Checks the request log as well as the audit list: a dry run may read, but must not even
  // attempt a write.
  for (const auto& r : server.http().requests()) EXPECT_EQ(r.method, "GET") << r.path;
  EXPECT_EQ((*dry)["applied"], false);
  // Lines with an address come first, in address order and not vault order ("web" was listed
  // before "db"), then the skipped ones. "ailleurs" has no line at all because it is outside f1.
  EXPECT_EQ(lines(*dry), (std::vector<std::string>{
                             "10.0.0.10/24 update À mettre à jour : description, étiquette",
                             "10.1.2.3/16 create Sera créée (masque du préfixe 10.1.0.0/16)",
                             "- skip Console série : pas d'adresse IP",
                             "- skip « nowhere.example » introuvable dans le DNS",
                             "- skip 127.0.0.1 : adresse locale ou spéciale, ignorée",
                         }));
  EXPECT_EQ((*dry)["notes"], json({"L'étiquette « Équipe Réseau » sera créée dans NetBox."}));
  const json& web = (*dry)["items"][1];
  // Two connections that lead to the same address share one line, which keeps both names and both
  // hosts as typed.
  EXPECT_EQ(web["names"], json({"web", "web-alias"}));
  EXPECT_EQ(web["hosts"], json({"web01", "Web01."}));
  // The address doesn't exist in NetBox yet, so there is no page to link to.
  EXPECT_FALSE(web.contains("url"));
  // "web01" and "Web01." cost a single look-up.
  EXPECT_EQ(names.count("web01"), 1);
  EXPECT_EQ(names.count("nowhere.example"), 1);
  // The tag was looked up by slug, then by name, form-encoded.
  EXPECT_EQ(server.queries("/api/extras/tags/"),
            (std::vector<std::vector<std::pair<std::string, std::string>>>{{{"slug", "equipe-reseau"}},
                                                                            {{"name", "Équipe Réseau"}}}));

  auto applied = sync(true);
  ASSERT_TRUE(applied) << applied.message();
  // The applied run must carry out exactly what the dry run announced, in the same order.
  EXPECT_EQ(actions(*applied), actions(*dry));
  EXPECT_EQ(lines(*applied)[0], "10.0.0.10/24 update Mis à jour : description, étiquette");
  EXPECT_EQ(lines(*applied)[1], "10.1.2.3/16 create Créée (masque du préfixe 10.1.0.0/16)");
  EXPECT_EQ((*applied)["notes"], json({"Étiquette « Équipe Réseau » créée dans NetBox."}));
  EXPECT_EQ(server.audit().size(), 3u);  // the tag, the PATCH, the POST
  EXPECT_EQ(names.count("web01"), 2);    // the applied run resolves again

  const auto stored = server.addresses();
  ASSERT_EQ(stored.size(), 2u);
  // The tag made by the applied run is the last in the list, after "prod".
  const std::uint64_t tag_id = server.tags().back()["id"];
  EXPECT_EQ(stored[0]["description"], "db");
  EXPECT_EQ(stored[0]["tags"][0]["id"], prod);  // the tag already there stays first
  EXPECT_EQ(stored[0]["tags"][1]["id"], tag_id);
  EXPECT_EQ(stored[1]["address"], "10.1.2.3/16");
  // The description joins the names of all connections sharing the address.
  EXPECT_EQ(stored[1]["description"], "web · web-alias");
  EXPECT_EQ(stored[1]["dns_name"], "web01");
  EXPECT_EQ(stored[1]["tags"][0]["id"], tag_id);
  EXPECT_EQ((*applied)["items"][0]["url"], server.url() + "/ipam/ip-addresses/" + stored[0]["id"].dump() + "/");
  EXPECT_EQ((*applied)["items"][1]["url"], server.url() + "/ipam/ip-addresses/" + stored[1]["id"].dump() + "/");

  // A repeat over the result of the first applied run finds nothing to change: the tag now exists,
  // so there is no note, and the audit count stays at 3.
  auto again = sync(true);
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(lines(*again), (std::vector<std::string>{
                               "10.0.0.10/24 unchanged Déjà à jour",
                               "10.1.2.3/16 unchanged Déjà à jour",
                               "- skip Console série : pas d'adresse IP",
                               "- skip « nowhere.example » introuvable dans le DNS",
                               "- skip 127.0.0.1 : adresse locale ou spéciale, ignorée",
                           }));
  EXPECT_EQ((*again)["notes"], json::array());
  EXPECT_EQ(server.audit().size(), 3u);
}

TEST_F(NetboxSync, AmbiguityAndAFailingPatchGiveErrorLinesAndLaterAddressesAreStillDone) {
  const auto mine = server.add_tag("halvex", "halvex");
  const auto other = server.add_tag("autre", "autre");
  // The same address in two VRFs, with no global object to prefer, can't be settled automatically
  // and must give an error line.
  server.add_address("10.0.0.1/24", 1);
  server.add_address("10.0.0.1/24", 2);
  const auto failing = server.add_address("10.0.0.2/24", std::nullopt, "ancienne", "", {mine});
  // Here too the address exists twice, but one object has no VRF. That global one is chosen, and
  // its description and tag already match, so it is left unchanged.
  server.add_address("10.0.0.3/24", 5, "vrf");
  server.add_address("10.0.0.3/24", std::nullopt, "c", "", {other, mine});
  // The reply has no "detail" member, so the error line shows the member by name: "error :
  // database is locked".
  server.fail("PATCH", "/api/ipam/ip-addresses/" + std::to_string(failing) + "/", 500,
              R"({"error":"database is locked"})");
  open_vault({conn("a", "10.0.0.1"), conn("b", "10.0.0.2"), conn("c", "10.0.0.3"), conn("d", "10.0.0.4")},
             settings(" halvex "));

  auto applied = sync(true);
  ASSERT_TRUE(applied) << applied.message();
  EXPECT_EQ(lines(*applied),
            (std::vector<std::string>{
                "- error 2 adresses 10.0.0.1 existent dans NetBox (VRF différents) : mise à jour ambiguë, à faire à la main",
                "- error Erreur NetBox 500 Internal Server Error : error : database is locked",
                "10.0.0.3/24 unchanged Déjà à jour",
                "10.0.0.4/32 create Créée (aucun préfixe NetBox ne la contient : /32)",
            }));
  EXPECT_EQ((*applied)["items"][1]["names"], json({"b"}));
  EXPECT_EQ((*applied)["notes"], json::array());
  // Only the creation was written; the global object of 10.0.0.3 kept both its tags.
  ASSERT_EQ(server.audit().size(), 1u);
  EXPECT_TRUE(server.audit()[0].starts_with("POST /api/ipam/ip-addresses/")) << server.audit()[0];
  EXPECT_EQ(server.addresses().back()["tags"][0]["id"], mine);
  // The failed PATCH was tried once and not repeated.
  EXPECT_EQ(server.http().count("PATCH", "/api/ipam/ip-addresses/" + std::to_string(failing) + "/"), 1u);
}

TEST_F(NetboxSync, FailuresThatEndTheCommandComeAsOneMessage) {
  // No vault has been opened yet, which is why this call must come before the first open_vault.
  auto locked = sync(false);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.message(), "la base est verrouillée");

  open_vault({conn("a", "10.0.0.1")}, std::nullopt);
  EXPECT_EQ(sync(false).message(), "NetBox n'est pas configuré : Paramètres → NetBox");
  NetboxConfig bad_address = settings("x");
  bad_address.url = "ftp://netbox";
  open_vault({conn("a", "10.0.0.1")}, bad_address);
  EXPECT_EQ(sync(false).message(), "L'adresse de NetBox doit commencer par http:// ou https://");
  open_vault({conn("a", "10.0.0.1")}, settings("x", "autre-jeton"));
  EXPECT_EQ(sync(false).message(), "NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton et ses droits "
                                   "(lecture/écriture IPAM et étiquettes) — Invalid token");
  open_vault({conn("a", "10.0.0.1")}, settings("!!!"));
  EXPECT_EQ(sync(true).message(), "Étiquette « !!! » invalide : utilisez des lettres ou des chiffres");
  EXPECT_EQ(server.http().requests().size(), 2u);  // the two status checks
  EXPECT_TRUE(server.audit().empty());
}

TEST_F(NetboxSync, WholeVaultOrLooseConnectionsAndNoneSelectedStillSettlesTheTag) {
  open_vault({conn("a", "10.0.0.1"), conn("b", "10.0.0.2", std::nullopt)}, settings("halvex"));
  // No folder with recursion means the whole vault; without recursion, below, it means only the
  // connections outside any folder.
  auto all = sync(false, nullptr, true);
  ASSERT_TRUE(all) << all.message();
  EXPECT_EQ(actions(*all), (std::vector<std::string>{"10.0.0.1/32 create", "10.0.0.2/32 create"}));
  auto loose = sync(false, nullptr, false);
  ASSERT_TRUE(loose) << loose.message();
  EXPECT_EQ(actions(*loose), (std::vector<std::string>{"10.0.0.2/32 create"}));
  // An unknown folder id selects nothing and is not an error. The dry runs above left the tag
  // uncreated, so this applied run creates it even with no address to write.
  auto none = sync(true, "absent", true);
  ASSERT_TRUE(none) << none.message();
  EXPECT_EQ((*none)["items"], json::array());
  EXPECT_EQ((*none)["notes"], json({"Étiquette « halvex » créée dans NetBox."}));
}

TEST_F(NetboxSync, SettingsCheckRowAnswersTheVersion) {
  // No vault is opened in this test: the command works from the URL and token passed to it, so
  // settings can be tried before being saved. A URL already ending in "/api" is accepted.
  auto ok = rig.call(d, "netbox_test", json{{"url", server.url() + "/api"}, {"token", kToken}, {"insecureTls", false}});
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(*ok, "4.1.3");
  // A token made only of spaces counts as missing.
  auto missing = rig.call(d, "netbox_test", json{{"url", server.url()}, {"token", "  "}, {"insecureTls", false}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Jeton d'API NetBox manquant");
}

}  // namespace
}  // namespace hz
