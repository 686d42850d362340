// The session loop against the scripted RDP server on loopback: the server's DesktopResize, a
// resize through the display-control channel, NLA with a SAM file, and the endings the server
// chooses.
#include <freerdp/error.h>
#include <gtest/gtest.h>

#include "common/random.hpp"
#include "rdp/scripted_rdp_server.hpp"
#include "support/rdp_rig.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Each test gets its own directory, server, session table and certificate file, so no certificate
// recorded by one test can affect another. Tests call start() first, then open_only() to judge the
// answer itself or open_session() to follow a running session through page_.
class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::on_path("openssl")) GTEST_SKIP() << "openssl missing";
    dir_ = fs::temp_directory_path() / ("hz-rdp-scripted-" + uuid_v4());
    fs::create_directories(dir_);
  }
  // Google Test runs this after a skipped SetUp too, when server_ is null and dir_ is empty. The
  // error_code overloads keep a missing file from throwing. The server goes first because it was
  // started on dir_.
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    fs::remove(known_.file(), ec);
    fs::remove_all(dir_, ec);
  }
  // A failed ASSERT returns from this helper only, which is why the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void start(test::ScriptedRdpOptions o = {}) {
    server_ = test::ScriptedRdpServer::start(dir_, o);
    ASSERT_TRUE(server_);
  }
  // Returns the answer unjudged, so a test can expect a refusal. The fresh channel keeps the
  // events of one attempt out of the next.
  test::RdpOpened open_only(const std::string& password, RdpSecurityMode mode) {
    test::RdpOpenRequest r;
    r.port = server_->port();
    r.password = password;
    r.mode = mode;
    return test::open_rdp(r, std::make_shared<MemoryChannel>(), sessions_, known_);
  }
  // The answer is checked before it is read, because a refused opening has no sessionId or size to
  // give the page.
  void open_session(RdpSecurityMode mode = RdpSecurityMode::Tls, bool clipboard = false) {
    test::RdpOpenRequest r;
    r.port = server_->port();
    r.password = "secret";
    r.mode = mode;
    r.run_session = true;
    r.clipboard = clipboard;
    auto o = test::open_rdp(r, channel_, sessions_, known_);
    ASSERT_TRUE(o.answer.ok()) << o.answer.message();
    page_.attach((*o.answer)["sessionId"], (*o.answer)["width"], (*o.answer)["height"]);
  }
  // Looks at the centre and near two opposite corners, so a picture that is only partly repainted
  // does not pass. The batch count is tested first, so no pixel is read before a picture has
  // arrived.
  bool shows(std::array<std::uint8_t, 3> c) const {
    const std::array<std::uint8_t, 4> want{c[0], c[1], c[2], 0xff};
    return page_.batches() > 0 && page_.pixel(page_.width() / 2, page_.height() / 2) == want &&
           page_.pixel(1, page_.height() - 2) == want && page_.pixel(page_.width() - 2, 1) == want;
  }
  std::size_t count(const std::string& type) const { return page_.of_type(type).size(); }

  fs::path dir_;
  std::unique_ptr<test::ScriptedRdpServer> server_;
  std::shared_ptr<RdpSessions> sessions_ = std::make_shared<RdpSessions>();
  KnownRdpCertificates known_{fs::temp_directory_path() / ("hz-rdp-scripted-certs-" + uuid_v4() + ".json")};
  std::shared_ptr<MemoryChannel> channel_ = std::make_shared<MemoryChannel>();
  // Built from channel_ and sessions_, so it must stay declared after both.
  test::RdpPage page_{channel_, sessions_};
};

TEST_F(ScriptedSession, TheServersDesktopResizeGivesMetaAndANewFullFrame) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_session());
  const auto colour = std::array<std::uint8_t, 3>{0x00, 0xff, 0xff};
  ASSERT_TRUE(page_.pump_until([&] { return shows(colour); }));
  // Batches are indexed from 0, so the count so far is also the index of the next one: after 3
  // batches, index 3 is the first new one.
  const int batches_before = page_.batches();
  const std::array<std::uint8_t, 3> green{0x00, 0xff, 0x00};
  // The colour changes before the size, so that waiting for green below cannot be satisfied by the
  // old cyan picture.
  server_->set_colour(green);
  server_->resize(800, 600);
  ASSERT_TRUE(page_.pump_until([&] { return count("meta") > 0 && shows(green); }))
      << "activations " << server_->activations();
  const auto meta = page_.of_type("meta").back();
  EXPECT_EQ(meta["width"], 800);
  EXPECT_EQ(meta["height"], 600);
  EXPECT_EQ(page_.width(), 800u);
  // The first batch after the reactivation is the whole new desktop.
  const auto& after = page_.batch_rects()[static_cast<std::size_t>(batches_before)];
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), (std::array<std::uint32_t, 4>{0, 0, 800, 600}));
  // One activation for the connection and one for the resize.
  EXPECT_EQ(server_->activations(), 2);
  EXPECT_EQ(count("exit"), 0u);
  // Without clipboard redirection the channel is never opened and nothing of it shows.
  EXPECT_FALSE(server_->clipboard_ready());
  for (const auto& e : page_.of_type("status")) EXPECT_NE(e["phase"], "Presse-papiers");
  EXPECT_EQ(count("notice"), 0u);
}

TEST_F(ScriptedSession, AResizeTravelsOverDisplayControlAndComesBackAsAReactivation) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_TRUE(page_.pump_until([&] { return page_.batches() > 0 && server_->display_control_ready(); }));
  // Readiness was read on the server's side, and the client may not have handled the message yet.
  // A condition that is never true makes pump_until a timed wait that still processes events.
  page_.pump_until([] { return false; }, 500ms);  // the caps reach the client
  ASSERT_TRUE(rdp_resize(*sessions_, page_.id(), 1001, 700, 150).ok());
  ASSERT_TRUE(page_.pump_until([&] { return !server_->layouts().empty() && count("meta") > 0; }));
  const auto layout = server_->layouts().front();
  EXPECT_EQ(layout.width, 1000u) << "rounded down to an even width";
  EXPECT_EQ(layout.height, 700u);
  EXPECT_EQ(layout.orientation, 0u);
  // The desktop scale is passed on as asked, 150, while the device scale goes out as 100.
  EXPECT_EQ(layout.desktop_scale, 150u);
  EXPECT_EQ(layout.device_scale, 100u);
  EXPECT_EQ(layout.flags & 1u, 1u) << "primary";
  EXPECT_EQ(page_.of_type("meta").back()["width"], 1000);
  EXPECT_EQ(page_.of_type("meta").back()["height"], 700);
  // Waits for the repaint at the new size, so the first resize is finished before the second is
  // asked for.
  ASSERT_TRUE(page_.pump_until([&] { return shows({0x00, 0xff, 0xff}); }));
  // A portrait request without a usable scale.
  ASSERT_TRUE(rdp_resize(*sessions_, page_.id(), 100, 9000, 50).ok());
  ASSERT_TRUE(page_.pump_until([&] { return server_->layouts().size() == 2; }));
  const auto portrait = server_->layouts().back();
  // Each side is brought into the range 200 to 8192: the requested 100 rises to 200 and 9000 falls
  // to 8192. The result is taller than wide, hence orientation 90.
  EXPECT_EQ(portrait.width, 200u);
  EXPECT_EQ(portrait.height, 8192u);
  EXPECT_EQ(portrait.orientation, 90u);
  // The requested scale of 50 is not sent on; both scale fields go out as 0 together.
  EXPECT_EQ(portrait.desktop_scale, 0u);
  EXPECT_EQ(portrait.device_scale, 0u);
}

TEST_F(ScriptedSession, NlaWithTheSamFileAdmitsTheRightPasswordOnly) {
  if (!test::on_path("winpr-hash")) GTEST_SKIP() << "winpr-hash missing";
  // Writes the SAM entry of the user tester, which the server is then given to check the password
  // against.
  ASSERT_TRUE(test::run_output("winpr-hash -u tester -p 'Right-Pw' -f sam > " + (dir_ / "sam").string()));
  test::ScriptedRdpOptions o;
  o.nla = true;
  o.sam_file = dir_ / "sam";
  ASSERT_NO_FATAL_FAILURE(start(o));
  // The right password goes first: its success shows that the SAM file and server work, so the
  // refusal that follows comes from the password alone.
  auto ok = open_only("Right-Pw", RdpSecurityMode::Nla);
  ASSERT_TRUE(ok.answer.ok()) << ok.answer.message();
  auto wrong = open_only("Wrong-Pw", RdpSecurityMode::Nla);
  ASSERT_FALSE(wrong.answer.ok());
  EXPECT_EQ(wrong.answer.message(),
            "Authentification refusée (NLA) — vérifiez l'identifiant (DOMAINE\\utilisateur) et le mot de passe");
}

// One row per way the server can end a session. The reason is compared by prefix because the rest
// of the text may carry details of the failure, and name becomes the suffix of the test's name.
struct EndingCase {
  const char* name;
  std::optional<std::uint32_t> error_info;  // none: the connection is dropped
  std::string reason_prefix;
  bool retryable;
  bool error_event;
};

class ServerEndings : public ScriptedSession, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ServerEndings, EndTheSessionWithTheirReason) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_session());
  // Waits for a picture so that the ending meets a running session and not one still connecting.
  ASSERT_TRUE(page_.pump_until([&] { return page_.batches() > 0; }));
  if (c.error_info) server_->disconnect_with(*c.error_info);
  else server_->drop();
  ASSERT_TRUE(page_.pump_until([&] { return count("exit") > 0; }));
  // Leaves time for a second exit event to show up; without the wait the count of 1 below would
  // prove little.
  page_.pump_until([] { return false; }, 200ms);
  const auto exits = page_.of_type("exit");
  ASSERT_EQ(exits.size(), 1u);
  const std::string reason = exits[0]["reason"];
  EXPECT_TRUE(reason.starts_with(c.reason_prefix)) << reason;
  EXPECT_EQ(exits[0]["retryable"], c.retryable);
  EXPECT_EQ(count("error"), c.error_event ? 1u : 0u);
  if (c.error_event) {
    // The error event and the exit event must carry the same text.
    EXPECT_EQ(page_.of_type("error")[0]["message"], reason);
  }
  EXPECT_EQ(page_.events().back()["type"], "exit");
  EXPECT_EQ(sessions_->size(), 0u);
}

// An ending the server announces with an error code is final and gives only an exit. A connection
// lost without a code gives an error event as well and may be retried.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerEndings,
    ::testing::Values(EndingCase{"ByTheServer", ERRINFO_RPC_INITIATED_DISCONNECT, "fermée par le serveur", false, false},
                      EndingCase{"IdleTimeout", ERRINFO_IDLE_TIMEOUT, "déconnexion : ", false, false},
                      EndingCase{"Dropped", std::nullopt, "Flux RDP interrompu : ", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hz
