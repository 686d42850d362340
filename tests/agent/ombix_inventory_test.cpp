// The inventory push: the exact bytes and digest, folder paths, when a background push sends or is
// skipped, the switch in "config.json", through the program's own command table.
#include <gtest/gtest.h>

#include <thread>

#include "agent/ombix_inventory.hpp"
#include "common/encoding.hpp"
#include "ombix_rig.hpp"
#include "support/dispatch_rig.hpp"
#include "support/files.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;
using test::OmbixRig;

// Tests the inventory push at three depths: the functions that build the body, its digest and the
// folder paths; push_inventory with a state owned by the test; and the program's commands over a
// real vault file. The digest last accepted by the server links the later tests, since an ordinary
// push with an equal digest sends no request. Saves and unlocks start pushes in the background, so
// those tests wait on the server's PUT count before the next step. A last test sends chat requests
// through the same command table.
Folder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
  Folder f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.parent_id = std::move(parent);
  return f;
}

Connection conn(std::string id, std::string name, std::string host, ConnectionProtocol p, std::uint32_t port,
                std::optional<std::string> folder_id = std::nullopt, std::vector<std::string> tags = {}) {
  Connection c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.host = std::move(host);
  c.protocol = p;
  c.port = port;
  c.folder_id = std::move(folder_id);
  c.tags = std::move(tags);
  // Every test connection carries a user name and a password, so the body test can show that
  // neither gets out.
  c.username = "root";
  c.password = SecretString("secret-pw");
  return c;
}

// Three connections, of which two are sent: the host of "c3" is blank once trimmed, so it drops
// out. This is where the count of 2 expected further down comes from. The nested folders give "c1"
// the path A/B/C, and the spaces around its host must disappear.
VaultPayload fixture() {
  VaultPayload v;
  v.folders = {folder("fa", "A"), folder("fb", "B", "fa"), folder("fc", "C", "fb")};
  v.connections = {conn("c1", "Web «1»", " web01.lan ", ConnectionProtocol::Ssh, 22, "fc", {"prod", "web"}),
                   conn("c2", "Console", "ttyS0", ConnectionProtocol::Serial, 0),
                   conn("c3", "Vide", " \t ", ConnectionProtocol::Rdp, 3389)};
  return v;
}

TEST(InventoryBody, IsCompactSortedAndDigestedAsSent) {
  // Keys are sorted and no spaces are written. A connection outside any folder has no "folder"
  // key, yet empty tags stay as []. The serial protocol is sent as "other".
  const std::string expected =
      R"({"connections":[{"folder":"A/B/C","host":"web01.lan","id":"c1","name":"Web «1»","port":22,"protocol":"ssh",)"
      R"("tags":["prod","web"]},{"host":"ttyS0","id":"c2","name":"Console","port":0,"protocol":"other","tags":[]}]})";
  const std::string body = inventory_body(inventory_entries(fixture()));
  EXPECT_EQ(body, expected);
  // The digest covers exactly the bytes of the body, so a change to the fixture, the key order or
  // the spacing needs a new value here.
  EXPECT_EQ(hex_encode(inventory_digest(body)), "6eba5d1ff3082cb9dd033aaef35a67a7797b7c5f28a9acf6c2671a4f742cae9e");
  EXPECT_EQ(body.find("secret-pw"), std::string::npos);
  EXPECT_EQ(body.find("root"), std::string::npos);
  EXPECT_EQ(inventory_body({}), R"({"connections":[]})");
}

TEST(InventoryFolders, FollowParentsUpToThirtyTwoNames) {
  std::vector<Folder> chain;
  // Builds forty nested folders: f0 has no parent and each later one sits in the folder before it,
  // so f39 is the deepest.
  for (int i = 0; i < 40; ++i)
    chain.push_back(folder("f" + std::to_string(i), "n" + std::to_string(i),
                           i == 0 ? std::nullopt : std::optional<std::string>("f" + std::to_string(i - 1))));
  std::string innermost32;
  // The walk starts at f39 and stops after 32 names, which leaves n8 to n39 (39 - 31 = 8). The
  // eight outermost names are lost, not the folder's own.
  for (int i = 8; i < 40; ++i) innermost32 += (i == 8 ? "" : "/") + std::string("n") + std::to_string(i);
  struct Case {
    const char* name;
    std::vector<Folder> folders;
    std::optional<std::string> folder_id;
    std::optional<std::string> expected;
  };
  // A parent that can't be found ends the path there, so "C" under "B" under a missing folder
  // gives "B/C". An unknown starting folder gives no path at all, not an empty one.
  const std::vector<Case> cases = {
      {"three levels", {folder("a", "A"), folder("b", "B", "a"), folder("c", "C", "b")}, "c", "A/B/C"},
      {"broken parent", {folder("b", "B", "gone"), folder("c", "C", "b")}, "c", "B/C"},
      {"unknown folder", {folder("a", "A")}, "zz", std::nullopt},
      {"no folder id", {folder("a", "A")}, std::nullopt, std::nullopt},
      {"no folders", {}, "a", std::nullopt},
      {"later duplicate wins", {folder("a", "Old"), folder("a", "New")}, "a", "New"},
      {"slash kept in a name", {folder("a", "x/y")}, "a", "x/y"},
      {"forty levels", chain, "f39", innermost32},
      {"parent loop", {folder("a", "A", "b"), folder("b", "B", "a")}, "a",
       [] {
         // The loop is ended by the same limit of 32 names. Going up from "a" meets A, B, A, B and
         // so on, each put in front: i = 0 gives "A", i = 1 gives "B/A", and i = 31 puts a last
         // "B" at the front.
         std::string p;
         for (int i = 0; i < 32; ++i) p = (i % 2 == 0 ? "A" : "B") + (p.empty() ? "" : "/" + p);
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder_path(index_vault_folders(c.folders), c.folder_id), c.expected);
  }
}

TEST(InventoryPush, KeepsTheOldDigestWhenThePutFails) {
  OmbixRig rig;
  auto state = std::make_shared<OmbixState>();
  auto a = inventory_entries(fixture());
  auto changed = a;
  // One more tag is enough to change the body, and with it the digest.
  changed[0].tags.push_back("new");
  ASSERT_TRUE(test::run_on(rig.rt, push_inventory(rig.ctx(), state, a, false)));
  EXPECT_EQ(rig.server.inventories().size(), 1u);
  // Unchanged: no request; the count is still answered.
  auto again = test::run_on(rig.rt, push_inventory(rig.ctx(), state, a, false));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 2u);
  EXPECT_EQ(rig.server.count("PUT", "/remote/inventory"), 1u);

  // The final 1 limits the rule to a single request, so the retry below gets the server's normal
  // answer.
  rig.server.add_rule("PUT", "/remote/inventory", 503, R"({"error":"Ombix en maintenance"})", "application/json", 1);
  auto failed = test::run_on(rig.rt, push_inventory(rig.ctx(), state, changed, false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "Ombix en maintenance");
  // The digest must still be that of the first body. If the failed push had stored its own, the
  // retry would look unchanged and the server would never get the new tag.
  EXPECT_EQ(**state->last_accepted().lock(), inventory_digest(inventory_body(a)));
  // The next trigger tries again.
  ASSERT_TRUE(test::run_on(rig.rt, push_inventory(rig.ctx(), state, changed, false)));
  EXPECT_EQ(rig.server.inventories().back(), inventory_body(changed));
  // The three are the first push, the failed one and the retry; the unchanged push adds none.
  EXPECT_EQ(rig.server.count("PUT", "/remote/inventory"), 3u);
}

// The program's own commands over a real vault file and "config.json".
struct CommandRig {
  // The order of these members matters: rig is built from dir and d from rig. Destruction runs the
  // other way round, so the folder outlives what works in it.
  test::TempDir dir{"hz-inventory"};
  test::DispatchRig rig{dir.path()};
  Dispatcher d{rig.states, rig.runtime, rig.app, command_table()};
  test::AgentTestServer server;
  std::string path = (dir / "coffre.hzv").string();
  VaultPayload payload;

  CommandRig() {
    set_sync_http_test_hooks(SyncHttpTestHooks{});
    server.add_account("alice", "pw");
    server.add_account("bob", "pw2");
    auto created = call("create_vault", {{"path", path}, {"password", "maître"}});
    EXPECT_TRUE(created) << created.message();
    payload = *vault_payload_from_tree(*created);
    // These changes stay in the test's own copy. The program learns of the connections and the
    // sync settings when save() is called, so a test that skips it works with the vault as
    // created.
    auto f = fixture();
    payload.folders = f.folders;
    payload.connections = f.connections;
    payload.settings.sync = SyncConfig{true, server.url(), "alice", "default", SecretString("pw")};
  }
  // The destructor's body runs before the members go, so the vault is locked while the dispatcher,
  // the server and the folder still exist. The answer is dropped because a test may have locked it
  // already.
  ~CommandRig() { (void)call("lock_vault"); }
  Answer call(std::string name, Json args = Json::object()) { return rig.call(d, std::move(name), std::move(args)); }
  Answer save() { return call("save_vault", {{"payload", vault_payload_to_tree(payload)}}); }
  std::size_t puts() const { return server.count("PUT", "/remote/inventory"); }
  // Background pushes are detached: wait for the count, or let a skipped one have its time.
  bool puts_reach(std::size_t n) {
    // Waits up to 300 × 20 ms = 6 s for the count. The further 300 ms leaves time for a surplus
    // push to show, which the exact comparison then catches.
    for (int i = 0; i < 300 && puts() < n; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    return puts() == n;
  }
};

TEST(InventoryCommands, SendOnlyWhatChangedInTheBackground) {
  CommandRig r;
  EXPECT_EQ(*r.call("ombix_settings"), Json::parse(R"({"inventory":false})"));
  // This save also brings the sync settings into the vault, so from here on the switch is what
  // holds a push back.
  ASSERT_TRUE(r.save());
  EXPECT_TRUE(r.puts_reach(0)) << "switch off: a save sends nothing";

  auto on = r.call("ombix_set_inventory", {{"enabled", true}});
  ASSERT_TRUE(on) << on.message();
  // Turning the switch on pushes before it answers: the 2 is the number of entries sent, and the
  // PUT count can be read without waiting.
  EXPECT_EQ(*on, Json(2));
  EXPECT_EQ(r.puts(), 1u);
  EXPECT_EQ(*r.call("ombix_settings"), Json::parse(R"({"inventory":true})"));
  EXPECT_EQ(Json::parse(test::read_file(r.dir / "config.json")).value("ombixInventory", false), true);

  // The inventory is the same as the one just accepted, but that digest doesn't hold back the push
  // after an unlock.
  ASSERT_TRUE(r.call("lock_vault"));
  ASSERT_TRUE(r.call("unlock_vault", {{"path", r.path}, {"password", "maître"}}));
  EXPECT_TRUE(r.puts_reach(2)) << "an unlock sends the inventory once";

  r.payload.connections[0].password = SecretString("autre");
  r.payload.connections[1].notes = "note";
  ASSERT_TRUE(r.save());
  EXPECT_TRUE(r.puts_reach(2)) << "passwords and notes are not in the inventory";

  r.payload.connections[0].tags.push_back("dmz");
  ASSERT_TRUE(r.save());
  EXPECT_TRUE(r.puts_reach(3));
  // Tags keep the order they have in the vault; "dmz" comes last and is not sorted in.
  EXPECT_NE(r.server.inventories().back().find(R"("tags":["prod","web","dmz"])"), std::string::npos);

  // Nothing has changed since the last push, yet the explicit command sends, taking the count from
  // 3 to 4.
  auto forced = r.call("ombix_push_inventory");
  ASSERT_TRUE(forced) << forced.message();
  EXPECT_EQ(*forced, Json(2));
  EXPECT_EQ(r.puts(), 4u);

  // Sync pointed at another account: the same inventory goes again, to the new account.
  r.payload.settings.sync = SyncConfig{true, r.server.url(), "bob", "default", SecretString("pw2")};
  ASSERT_TRUE(r.save());
  EXPECT_TRUE(r.puts_reach(5)) << "a new sync period forgets the accepted digest";

  auto off = r.call("ombix_set_inventory", {{"enabled", false}});
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, Json(0));
  // The new tag would cause a push if the switch were on, so a count that stays at 5 is the
  // switch's doing.
  r.payload.connections[0].tags.push_back("x");
  ASSERT_TRUE(r.save());
  EXPECT_TRUE(r.puts_reach(5));
}

TEST(InventoryCommands, TurningOnWithTheVaultLockedKeepsTheSwitch) {
  CommandRig r;
  ASSERT_TRUE(r.call("lock_vault"));
  auto on = r.call("ombix_set_inventory", {{"enabled", true}});
  // The failure is about the push alone. The switch has been stored by then, as the next answer
  // shows, so callers can't read this error as "still off".
  ASSERT_FALSE(on);
  EXPECT_EQ(on.message(), "Coffre verrouillé");
  EXPECT_EQ(*r.call("ombix_settings"), Json::parse(R"({"inventory":true})"));
  auto now = r.call("ombix_push_inventory");
  ASSERT_FALSE(now);
  EXPECT_EQ(now.message(), "Coffre verrouillé");
  EXPECT_EQ(r.puts(), 0u);
}

// The request row as the chat calls it: an object body, then a null one.
TEST(OmbixRequestRow, PassesAnObjectBodyThroughTheCommandTable) {
  CommandRig r;
  // Without this save the open vault would have no sync settings, and the requests would have no
  // server to go to.
  ASSERT_TRUE(r.save());
  for (int i = 0; i < 3; ++i) {
    auto started = r.call("ombix_request", {{"method", "POST"}, {"path", "/chat/conversations"},
                                            {"body", {{"message", "question " + std::to_string(i)}}}});
    ASSERT_TRUE(started) << started.message();
    // The test server numbers conversations from 1, so question 0 lands in "c-1", the one read
    // back below.
    EXPECT_EQ((*started)["conversationId"], "c-" + std::to_string(i + 1));
  }
  EXPECT_EQ(r.server.chat_questions(), (std::vector<std::string>{"question 0", "question 1", "question 2"}));
  auto read = r.call("ombix_request", {{"method", "GET"}, {"path", "/chat/conversations/c-1"}, {"body", nullptr}});
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ((*read)["messages"][1]["content"], "Reçu : question 0");
}

}  // namespace
}  // namespace hz
