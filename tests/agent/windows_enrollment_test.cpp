// Windows enrolment: the registration reply read into the PowerShell command, and the registration
// withdrawn exactly when the reply cannot give one.
#include <gtest/gtest.h>

#include "agent/windows_enrollment.hpp"
#include "ombix_rig.hpp"

namespace hz {
namespace {

using test::OmbixRig;

// Checks how ombix_enroll_windows turns the registration reply into a PowerShell command, and what
// it does when it can't. The test server answers POST /machines with a prepared reply; the command
// then either returns the machine id and the command line, or fails with one fixed text and sends
// a DELETE for the machine just registered. The tests look at the answer and at the count of
// DELETE requests together. When the registration itself fails, no DELETE may follow.
template <class T>
T run(OmbixRig& rig, asio::awaitable<T> task) {
  return test::run_on(rig.rt, std::move(task));
}

const std::string kToken(64, 'a');
const std::string kUrl = "https://ombix.example/api/v1/ombix/get/windows";

// The machine part stays valid so that registration succeeds with id "m-7"; the cases vary what
// stands under "install".
Json reply_with(Json windows) {
  return Json{{"machine", {{"id", "m-7"}}}, {"install", {{"windows", std::move(windows)}}}};
}

// Matches the end of the path, so whatever the server's base path puts before /machines/ makes no
// difference.
std::size_t deletes(OmbixRig& rig) {
  std::size_t n = 0;
  for (const auto& r : rig.server.ombix_requests())
    if (r.method == "DELETE" && r.path.ends_with("/machines/m-7")) ++n;
  return n;
}

TEST(WindowsEnrollment, TheReplyGivesTheCommandOrOneTextAndAFailureWithdrawsTheRegistration) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // the command, or the failure's text
  };
  const std::string command = "[Net.ServicePointManager]::SecurityProtocol = 'Tls12'; & ([scriptblock]::Create("
                              "(Invoke-RestMethod '" + kUrl + "'))) -Token " + kToken;
  const std::string odd = kUnexpectedWindowsReplyText;
  // The URL ends up between single quotes in the command, so its characters are checked strictly.
  // The query and fragment cases keep the required ending, leaving "?" or "#" as the one reason to
  // refuse. The long URL is 8 + 281 + 12 = 301 bytes and is refused for its length. The token must
  // be 64 characters, with no upper case. A null or missing "windows" means no Windows agent is
  // offered, while an empty object is an unexpected reply.
  const std::vector<Case> cases = {
      {"valid", reply_with({{"url", kUrl}, {"token", kToken}}), command},
      {"percent and tilde", reply_with({{"url", "http://h:8080/~a%20b/get/windows"}, {"token", kToken}}),
       "[Net.ServicePointManager]::SecurityProtocol = 'Tls12'; & ([scriptblock]::Create((Invoke-RestMethod "
       "'http://h:8080/~a%20b/get/windows'))) -Token " + kToken},
      {"slash after the ending", reply_with({{"url", kUrl + "/"}, {"token", kToken}}), odd},
      {"upper-case ending", reply_with({{"url", "https://h/get/Windows"}, {"token", kToken}}), odd},
      {"301 bytes", reply_with({{"url", "https://" + std::string(281, 'a') + "/get/windows"}, {"token", kToken}}), odd},
      {"query", reply_with({{"url", "https://h/x?/get/windows"}, {"token", kToken}}), odd},
      {"fragment", reply_with({{"url", "https://h/x#/get/windows"}, {"token", kToken}}), odd},
      {"space", reply_with({{"url", "https://h/a b/get/windows"}, {"token", kToken}}), odd},
      {"quote", reply_with({{"url", "https://h/a'b/get/windows"}, {"token", kToken}}), odd},
      {"at sign", reply_with({{"url", "https://u@h/get/windows"}, {"token", kToken}}), odd},
      {"other scheme", reply_with({{"url", "ftp://h/get/windows"}, {"token", kToken}}), odd},
      {"upper-case token", reply_with({{"url", kUrl}, {"token", "A" + std::string(63, 'a')}}), odd},
      {"63 characters", reply_with({{"url", kUrl}, {"token", std::string(63, 'a')}}), odd},
      {"65 characters", reply_with({{"url", kUrl}, {"token", std::string(65, 'a')}}), odd},
      {"token a number", reply_with({{"url", kUrl}, {"token", 5}}), odd},
      {"windows empty", reply_with(Json::object()), odd},
      {"windows null", reply_with(nullptr), kNoWindowsAgentText},
      {"windows missing", Json{{"machine", {{"id", "m-7"}}}, {"install", Json::object()}}, kNoWindowsAgentText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OmbixRig rig;
    rig.server.add_rule("POST", "/machines", 201, c.reply.dump());
    auto r = run(rig, ombix_enroll_windows(rig.ctx(), "conn-1", "pc-01", std::nullopt));
    // The expected text picks the branch: both command lines begin with "[Net.", and a case
    // expecting anything else is taken as a failure with one withdrawal.
    if (c.expected == command || c.expected.starts_with("[Net.")) {
      ASSERT_TRUE(r) << r.message();
      EXPECT_EQ((*r)["machineId"], "m-7");
      EXPECT_EQ((*r)["command"], c.expected);
      EXPECT_EQ(deletes(rig), 0u) << "the machine stays registered until it connects";
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), c.expected);
      EXPECT_EQ(deletes(rig), 1u) << "the registration is withdrawn";
    }
    // The first logged request is the registration, ahead of any DELETE. No role was given, so the
    // key must be absent.
    EXPECT_FALSE(Json::parse(rig.server.ombix_requests().front().body).contains("role"));
  }
}

TEST(WindowsEnrollment, AFailedRegistrationKeepsItsTextAndSendsNoWithdrawal) {
  OmbixRig rig;
  rig.server.add_rule("POST", "/machines", 500, R"({"error":"quota atteint"})");
  auto r = run(rig, ombix_enroll_windows(rig.ctx(), "conn-1", "pc-01", std::string("poste")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Inscription dans Ombix impossible : quota atteint");
  // Nothing was registered, so there is no machine to withdraw.
  for (const auto& req : rig.server.ombix_requests()) EXPECT_NE(req.method, "DELETE");
  // The withdrawal's own failure changes nothing of the answer.
  OmbixRig failing;
  failing.server.add_rule("POST", "/machines", 201, reply_with(nullptr).dump());
  // The DELETE gets an error of its own, "non", which must not replace the text that explains why
  // enrolment failed.
  failing.server.add_rule("DELETE", "/machines/m-7", 500, R"({"error":"non"})");
  auto w = run(failing, ombix_enroll_windows(failing.ctx(), "conn-1", "pc-01", std::nullopt));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.message(), kNoWindowsAgentText);
}

}  // namespace
}  // namespace hz
