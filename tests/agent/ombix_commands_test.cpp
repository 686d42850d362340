// The thin agent-server commands: what each refuses before sending, what it sends and how it reshapes
// the reply; the registration's label, role and reply checks.
#include <gtest/gtest.h>

#include "agent/ombix_commands.hpp"
#include "ombix_rig.hpp"

namespace hz {
namespace {

using test::OmbixRig;

// Runs the agent-server commands against the test server held by OmbixRig and checks both ends:
// the answer the caller gets and the requests the server logged. The rig opens a vault whose sync
// settings lead to that server, and run drives one coroutine to its end on the rig's runtime. An
// empty server.sync().requests() proves that nothing left the client, while ombix_requests() lists
// the agent calls for checks of count, body and headers. Loops that send requests build a new rig
// per case, so rules and counts don't carry over. The label and role tests call plain functions
// and need no server.
template <class T>
T run(OmbixRig& rig, asio::awaitable<T> op) {
  return test::run_on(rig.rt, std::move(op));
}
// Folds both outcomes into one text so that a table can hold either. The "ok:" prefix keeps a
// reply apart from an error: the JSON string "x" reads ok:"x", a failure reads as its bare
// message. Object keys come out in alphabetical order, which expected texts must follow.
std::string text_of(const Result<Json>& r) { return r ? "ok:" + r->dump() : r.message(); }

TEST(OmbixRequest, SendsOnlyTheWhitelistedRoutes) {
  const std::string id64(64, 'a');
  struct Case {
    std::string method;
    std::string path;
    bool allowed;
  };
  // Leading slashes may be absent or doubled, a trailing one is refused, and the method must match
  // in upper case. The id segment takes 64 characters at most: id64 passes, id64 plus one "a"
  // makes 65 and fails. Underscores and dots are refused too, which also stops "..". Sub-paths are
  // tied to a method: "messages" goes with POST and is refused with GET.
  const std::vector<Case> cases = {
      {"GET", "/status", true},
      {"GET", "status", true},
      {"GET", "//status", true},
      {"GET", "/status/", false},
      {"POST", "/status", false},
      {"get", "/status", false},
      {"PUT", "/chat/conversations", false},
      {"DELETE", "/chat/conversations/abc", false},
      {"GET", "/chat/conversations", true},
      {"POST", "/chat/conversations", true},
      {"GET", "/chat/conversations/" + id64, true},
      {"GET", "/chat/conversations/" + id64 + "a", false},
      {"GET", "/chat/conversations/a_b", false},
      {"GET", "/chat/conversations/a.b", false},
      {"GET", "/chat/conversations/", false},
      {"POST", "/chat/conversations/c-1/messages", true},
      {"GET", "/chat/conversations/c-1/messages", false},
      {"POST", "/chat/conversations/c-1/save-to-notes", true},
      {"POST", "/chat/conversations/c-1/other", false},
      {"GET", "/machines", false},
      {"POST", "/remote/operations/claim", false},
      {"GET", "/chat/conversations/../../machines", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(ombix_route_allowed(c.method, c.path), c.allowed);
    // For an allowed route the predicate is all this test looks at. A refused one goes on to
    // ombix_request, which has to refuse it as well.
    if (c.allowed) continue;
    OmbixRig rig;
    EXPECT_EQ(text_of(run(rig, ombix_request(rig.ctx(), c.method, c.path, nullptr))), "Route Ombix non autorisée");
    EXPECT_TRUE(rig.server.sync().requests().empty()) << "refused before any network step, the login included";
  }
}

TEST(OmbixRequest, PassesTheBodyAndTheReplyThrough) {
  OmbixRig rig;
  auto created = run(rig, ombix_request(rig.ctx(), "POST", "/chat/conversations", Json{{"title", "x"}}));
  ASSERT_TRUE(created) << created.message();
  // The server picks the id, so the later paths have to be built from this reply.
  const std::string id = (*created)["conversation"]["id"];
  auto sent = run(rig, ombix_request(rig.ctx(), "POST", "/chat/conversations/" + id + "/messages", Json{{"content", "salut"}}));
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_EQ((*sent)["conversation"]["messages"][1]["content"], "Reçu : salut");
  // The log holds the two agent calls alone; a login made on the way doesn't count towards the 2.
  auto log = rig.server.ombix_requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, R"({"title":"x"})");
  // A null body sends no content.
  ASSERT_TRUE(run(rig, ombix_request(rig.ctx(), "GET", "/status", nullptr)));
  EXPECT_EQ(rig.server.ombix_requests().back().body, "");
  auto saved = run(rig, ombix_request(rig.ctx(), "POST", "/chat/conversations/" + id + "/save-to-notes", nullptr));
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(*saved, Json::parse(R"({"saved":true})"));
  // With a null body the POST carries no content type either, not just an empty body.
  EXPECT_EQ(rig.server.ombix_requests().back().header("content-type"), "");
}

TEST(OmbixClaims, AnswerTheClaimedMemberWhateverItsType) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  // The named member is handed on as it stands, so a string passes just like a list. A missing
  // member, an empty reply or an array reply still counts as success and gives null: in
  // [{"operations":1}] the member sits inside an element, and elements are not searched.
  const std::vector<Case> cases = {
      {"a list", R"({"operations":[{"id":"o1"}]})", R"(ok:[{"id":"o1"}])"},
      {"another type", R"({"operations":"x"})", R"(ok:"x")"},
      {"the member missing", R"({"other":1})", "ok:null"},
      {"an array reply", R"([{"operations":1}])", "ok:null"},
      {"an empty reply", "", "ok:null"},
      {"an error", R"({"error":"file fermée"})", "file fermée"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OmbixRig rig;
    // The status hangs on the case's name: "an error" is served with 500, the others with 200.
    // Renaming that case would change what the server answers.
    rig.server.add_rule("POST", "/remote/operations/claim", std::string(c.name) == "an error" ? 500 : 200, c.reply);
    EXPECT_EQ(text_of(run(rig, ombix_claim(rig.ctx(), "/remote/operations/claim", "operations"))), c.expected);
    auto log = rig.server.ombix_requests();
    ASSERT_EQ(log.size(), 1u);
    // A claim has nothing to say but still posts an empty JSON object, unlike a null body in
    // ombix_request.
    EXPECT_EQ(log[0].body, "{}");
  }
  // The last check takes the server's own suggestion queue instead of a canned rule, with the
  // other path and member name, so neither can be fixed inside ombix_claim.
  OmbixRig rig;
  rig.server.queue_suggestions(Json::array({Json{{"host", "nas.lan"}}}));
  EXPECT_EQ(text_of(run(rig, ombix_claim(rig.ctx(), "/remote/suggestions/claim", "suggestions"))),
            R"(ok:[{"host":"nas.lan"}])");
}

TEST(OmbixReport, PostsAnArrayOfResultsOnly) {
  OmbixRig rig;
  EXPECT_EQ(text_of(run(rig, ombix_report_operations(rig.ctx(), Json::object()))), "résultats invalides");
  EXPECT_TRUE(rig.server.sync().requests().empty());
  // An empty array is still an array: it is sent and recorded as one report, whereas the object
  // above is refused before any request.
  EXPECT_EQ(text_of(run(rig, ombix_report_operations(rig.ctx(), Json::array()))), "ok:null");
  ASSERT_EQ(rig.server.reported_results().size(), 1u);
  EXPECT_EQ(rig.server.ombix_requests().back().body, R"({"results":[]})");
}

TEST(OmbixMachines, RefuseIdentifiersThatDoNotBelongInAPath) {
  // The ids cover the empty text, a refused mark, 65 characters, a climb out of the path and a
  // space. Both commands place the id in a /machines/ path, so they must refuse it with the same
  // text and before any request.
  for (std::string id : {std::string(), std::string("a_b"), std::string(65, 'x'), std::string("../x"), std::string("a b")}) {
    SCOPED_TRACE("id «" + id + "»");
    OmbixRig rig;
    EXPECT_EQ(text_of(run(rig, ombix_machine_status(rig.ctx(), id))), "identifiant de machine invalide");
    auto cancel = run(rig, ombix_cancel_enrollment(rig.ctx(), id));
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.message(), "identifiant de machine invalide");
    EXPECT_TRUE(rig.server.sync().requests().empty());
  }
}

TEST(OmbixMachines, StatusCopiesThreeMembersAndCancelRemovesTheMachine) {
  OmbixRig rig;
  // The first id has 64 characters, the longest length accepted, in upper case. Its "os" is a
  // number and it has no "hostname": the status must copy the 7 without converting it, give null
  // for the absent member and leave the id out.
  rig.server.set_machines(Json::array({Json{{"id", std::string(64, 'A')}, {"status", "online"}, {"os", 7}},
                                       Json{{"id", "m-2"}, {"hostname", "web01"}}}));
  EXPECT_EQ(text_of(run(rig, ombix_machine_status(rig.ctx(), std::string(64, 'A')))),
            R"(ok:{"hostname":null,"os":7,"status":"online"})");
  ASSERT_TRUE(run(rig, ombix_cancel_enrollment(rig.ctx(), "m-2")));
  EXPECT_EQ(rig.server.count("DELETE", "/machines/m-2"), 1u);
  EXPECT_EQ(rig.server.machines().size(), 1u);
  // "m-2" is well formed but gone from the server since the cancel, so the answer is the
  // unknown-machine text and not the invalid-id one.
  EXPECT_EQ(text_of(run(rig, ombix_machine_status(rig.ctx(), "m-2"))), "machine inconnue");
}

TEST(AgentLabel, KeepsLettersDigitsAndAFewMarksOfAnyScript) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A refused character becomes one "-", then marks at the front are dropped while those at the
  // end stay: "--._ (x)" gives "x)". "///" turns into dashes, loses them all and falls back to
  // "machine". The emoji counts as one character and gives one dash. The literal "\xff" is split
  // from "abc" because a, b and c are hex digits and would be read as part of the escape.
  const std::vector<Case> cases = {
      {"  web01 (prod)  ", "web01 (prod)"},
      {"srv/db:1", "srv-db-1"},
      {"Serveur été ñ", "Serveur été ñ"},
      {"Сервер-1", "Сервер-1"},
      {"東京サーバー", "東京サーバー"},
      {"٣ serveurs", "٣ serveurs"},
      {"--._ (x)", "x)"},
      {"émoji 🚀 ok", "émoji - ok"},
      {"\u00a0\u2003nbsp\u3000", "nbsp"},
      {"", "machine"},
      {"///", "machine"},
      {std::string(150, 'a'), std::string(100, 'a')},
      {std::string(99, '-') + "ab", "a"},  // cut to 100 first, then leading marks dropped
      {"\xff" "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_agent_label(c.in), c.out);
  }
  // 100 characters, not bytes.
  std::string cyr;
  // Each "ж" takes two bytes in UTF-8, so 120 of them are 240 bytes and the cut to 100 characters
  // leaves 200.
  for (int i = 0; i < 120; ++i) cyr += "ж";
  EXPECT_EQ(sanitize_agent_label(cyr).size(), 200u);
}

TEST(AgentRole, IsTrimmedFreedOfControlsAndCut) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // The trim comes before the removal of control characters. Spaces and a tab are trimmed to
  // nothing and mean no role, but "\x01\x02" survives the trim, is then emptied, and stays a role
  // with empty text. A removed newline leaves no space behind, hence "rôlesur".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"  admin\a ", "admin"},
      {"   \t ", std::nullopt},
      {"\x01\x02", ""},
      {"a\u0085b\u009fc\x7f", "abc"},
      {std::string(300, 'r'), std::string(200, 'r')},
      {"rôle\nsur deux lignes", "rôlesur deux lignes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("(none)"));
    EXPECT_EQ(clean_agent_role(c.in), c.out);
  }
}

TEST(RegisterMachine, SendsTheCleanedBodyAndKeepsTheWholeReply) {
  OmbixRig rig;
  auto m = run(rig, register_machine(rig.ctx(), "conn-1", " web/01 ", std::string("  admin\a ")));
  ASSERT_TRUE(m) << m.message();
  EXPECT_EQ(m->id, "m-1");
  EXPECT_EQ(m->name, "web-01");
  EXPECT_TRUE(m->reply.contains("install"));
  // Comparing parsed JSON keeps key order out of the check. The body must hold the cleaned values,
  // " web/01 " as "web-01", and the connection id under "connectionId".
  auto sent = Json::parse(rig.server.ombix_requests().back().body);
  EXPECT_EQ(sent, (Json{{"name", "web-01"}, {"connectionId", "conn-1"}, {"role", "admin"}}));
  auto blank = run(rig, register_machine(rig.ctx(), "conn-2", "x", std::string("   ")));
  ASSERT_TRUE(blank);
  // A blank role drops the key altogether; it is not sent as null or as empty text.
  EXPECT_FALSE(Json::parse(rig.server.ombix_requests().back().body).contains("role"));
}

TEST(RegisterMachine, RefusesARegistrationWithoutAUsableId) {
  struct Case {
    const char* name;
    int status;
    std::string reply;
    std::string expected;
  };
  // A success status is not enough: the id must be a non-empty string fit for a path, since later
  // calls put it after /machines/. Replies failing that share one fixed text, while a server error
  // keeps its own message behind the registration prefix.
  const std::vector<Case> cases = {
      {"numeric id", 201, R"({"machine":{"id":42}})", "Réponse d'Ombix incomplète"},
      {"empty id", 201, R"({"machine":{"id":""}})", "Réponse d'Ombix incomplète"},
      {"id with a slash", 201, R"({"machine":{"id":"a/../b"}})", "Réponse d'Ombix incomplète"},
      {"no machine", 201, R"({"install":{}})", "Réponse d'Ombix incomplète"},
      {"not JSON", 200, "ok", "Réponse d'Ombix incomplète"},
      {"server error", 500, R"({"error":"quota atteint"})", "Inscription dans Ombix impossible : quota atteint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OmbixRig rig;
    rig.server.add_rule("POST", "/machines", c.status, c.reply);
    auto m = run(rig, register_machine(rig.ctx(), "conn-1", "web01"));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.message(), c.expected);
  }
  // With sync switched off in the vault, the refusal text gets the same prefix as a server error.
  OmbixRig off(false);
  auto m = run(off, register_machine(off.ctx(), "conn-1", "web01"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.message(), std::string("Inscription dans Ombix impossible : ") +
                             "Activez la synchronisation : Ombix passe par votre serveur Halvex.");
}

}  // namespace
}  // namespace hz
