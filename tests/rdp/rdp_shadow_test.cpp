// rdp_open against FreeRDP's shadow server under a private X server on 127.0.0.1: NLA with a SAM
// file, a wrong password, the security modes against servers that want the other one, and a
// server whose certificate changed, refused before any NTLM message leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <signal.h>

#include <array>
#include <cstring>
#include <future>

#include "support/rdp_rig.hpp"
#include "support/rdp_shadow.hpp"
#include "common/random.hpp"
#include "common/encoding.hpp"
#include "rdp/rdp_connection.hpp"
#include "rdp/rdp_session.hpp"


namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Holds a shadow server on its own X display, started by each test with the security options it
// needs. The certificate file in known_ lasts for the whole test, so a second opening is compared
// with what the first one recorded.
class ShadowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = test::RdpShadow::missing_program()) GTEST_SKIP() << *missing << " missing";
    shadow_ = std::make_unique<test::RdpShadow>("1280x800x24");
    ASSERT_TRUE(shadow_->ok());
    password_ = shadow_->password();
  }
  // Also runs after a skipped SetUp, when shadow_ is null and no certificate file was written; the
  // reset and the error_code overload both accept that.
  void TearDown() override {
    std::error_code ec;
    fs::remove(known_.file(), ec);
    shadow_.reset();
  }

  // May be called again within a test to replace the server. A different home gives the server a
  // different certificate, and port_ is read anew after each start.
  void start_shadow(const std::vector<std::string>& security, const std::string& home = "home1") {
    ASSERT_TRUE(shadow_->start(security, home)) << shadow_->log();
    port_ = shadow_->port();
  }
  std::vector<std::string> nla() { return shadow_->nla(); }

  // The default channel is created anew at each call, so the events returned belong to this
  // opening alone.
  test::RdpOpened open(RdpSecurityMode mode, const std::string& password,
                       std::shared_ptr<MemoryChannel> channel = std::make_shared<MemoryChannel>(),
                       RdpConnectDeadlines deadlines = {}) {
    test::RdpOpenRequest r;
    r.port = port_;
    r.password = password;
    r.mode = mode;
    r.run_session = run_session_;
    r.deadlines = deadlines;
    auto out = test::open_rdp(r, std::move(channel), sessions_, known_);
    // When the session is not run, nothing takes it out of the table again. The count of 1
    // therefore allows a test one successful opening of this kind.
    if (out.answer.ok() && !run_session_) {
      EXPECT_EQ(sessions_->size(), 1u);
    }
    return out;
  }
  // Puts the phase of each status event and the type of any other event in one list, so a single
  // comparison checks the order of both.
  static std::vector<std::string> phases(const test::RdpOpened& o) {
    std::vector<std::string> p;
    for (const auto& e : o.events) p.push_back(e["type"] == "status" ? e["phase"].get<std::string>() : e["type"].get<std::string>());
    return p;
  }

  std::unique_ptr<test::RdpShadow> shadow_;
  int port_ = 0;
  std::string password_;
  std::shared_ptr<RdpSessions> sessions_ = std::make_shared<RdpSessions>();
  // When false, opening stops once the session is established; LiveSession turns it on before it
  // opens.
  bool run_session_ = false;
  KnownRdpCertificates known_{fs::temp_directory_path() / ("hz-rdp-shadow-certs-" + uuid_v4() + ".json")};
};

TEST_F(ShadowServer, NlaReachesTheEstablishedSessionWithThePhasesInOrder) {
  start_shadow(nla());
  auto o = open(RdpSecurityMode::Auto, password_);
  ASSERT_TRUE(o.answer.ok()) << o.answer.message() << "\n" << shadow_->log();
  EXPECT_TRUE(o.session_started);
  EXPECT_EQ(phases(o), (std::vector<std::string>{"Résolution de l'hôte…", "Connexion TCP…", "Négociation RDP…",
                                                 "Négociation TLS…", "Empreinte du certificat", "Authentification NLA…",
                                                 "Session établie", "meta"}));
  // Guards the fixed indexes below: 4 is the fingerprint, 5 the NLA phase and 7 the meta event.
  ASSERT_EQ(o.events.size(), 8u);
  const std::string fp = o.events[4]["detail"];
  // 95 characters are 32 bytes as two hex digits each, 64, with 31 colons between them: the length
  // of a SHA-256 fingerprint.
  EXPECT_EQ(fp.size(), 95u);
  EXPECT_EQ(o.events[5]["detail"], "si proposée par le serveur");
  // 36 is the length of a UUID written with its hyphens.
  EXPECT_EQ((*o.answer)["sessionId"].get<std::string>().size(), 36u);
  EXPECT_EQ((*o.answer)["username"], "tester");
  EXPECT_EQ((*o.answer)["port"], port_);
  EXPECT_EQ(o.events[7]["width"], (*o.answer)["width"]);
  EXPECT_GT((*o.answer)["width"].get<int>(), 0);
}

TEST_F(ShadowServer, AWrongPasswordGivesTheNlaText) {
  start_shadow(nla());
  // Adding a letter to the generated password makes it wrong whatever it is.
  auto o = open(RdpSecurityMode::Nla, password_ + "x");
  ASSERT_FALSE(o.answer.ok());
  EXPECT_EQ(o.answer.message(),
            "Authentification refusée (NLA) — vérifiez l'identifiant (DOMAINE\\utilisateur) et le mot de passe");
}

TEST_F(ShadowServer, ModesMeetingAServerThatWantsTheOtherSecurityGiveTheirTexts) {
  start_shadow(nla());
  auto tls_only = open(RdpSecurityMode::Tls, password_);
  ASSERT_FALSE(tls_only.answer.ok());
  EXPECT_EQ(tls_only.answer.message(),
            "Le serveur exige l'authentification NLA (CredSSP). Réglez « Sécurité » sur « NLA requis » dans la fiche.");
  // Replaces the running server with one that offers TLS and no NLA, the reverse of the first
  // half.
  start_shadow({"/sec:tls", "-auth"});
  auto nla_only = open(RdpSecurityMode::Nla, password_);
  ASSERT_FALSE(nla_only.answer.ok());
  EXPECT_EQ(nla_only.answer.message(), "Le serveur exige TLS. Réglez « Sécurité » sur « Automatique » ou « TLS sans NLA ».");
}

TEST_F(ShadowServer, AChangedCertificateIsRefusedBeforeAnyNtlmMessage) {
  start_shadow(nla(), "home1");
  auto first = open(RdpSecurityMode::Auto, password_);
  ASSERT_TRUE(first.answer.ok()) << first.answer.message();
  const std::string recorded = first.events[4]["detail"];
  const std::string first_log = shadow_->log();
  // Shows that the word does appear in the log when the exchange takes place. Without this, its
  // absence at the end of the test would prove nothing.
  EXPECT_NE(first_log.find("NTLM"), std::string::npos) << "the server's log shows an NTLM exchange when there is one";

  start_shadow(nla(), "home2");  // same port, another certificate
  auto second = open(RdpSecurityMode::Auto, password_);
  ASSERT_FALSE(second.answer.ok());
  // The refusal follows the fingerprint directly, so that status is the last event and its detail
  // is the certificate just presented.
  const std::string presented = second.events.back()["detail"];
  EXPECT_NE(presented, recorded);
  EXPECT_TRUE(second.answer.message().starts_with("Le certificat du serveur a changé")) << second.answer.message();
  // The message must name both fingerprints and the file that holds the recorded one, so the user
  // can compare them and find the entry.
  EXPECT_NE(second.answer.message().find(recorded), std::string::npos);
  EXPECT_NE(second.answer.message().find(presented), std::string::npos);
  EXPECT_NE(second.answer.message().find(known_.file().string()), std::string::npos);
  EXPECT_EQ(phases(second).back(), "Empreinte du certificat");
  // The server is stopped before its log is read, so nothing can be added afterwards. The check
  // needs a log of the second run alone, as the first run's log does contain NTLM.
  shadow_->stop();
  EXPECT_EQ(shadow_->log().find("NTLM"), std::string::npos) << shadow_->log();
}

// Stops the server (SIGSTOP) the moment the certificate has been shown: CredSSP then meets silence.
class FreezeOnFingerprint : public MemoryChannel {
 public:
  explicit FreezeOnFingerprint(pid_t server) : server_(server) {}
  // The signal goes out before the message is passed on, so the server is already stopped when the
  // connection continues. A stopped process keeps its sockets open, so the client meets silence
  // and not a closed connection.
  bool push(std::string json_text) override {
    if (json_text.find("Empreinte du certificat") != std::string::npos) ::kill(server_, SIGSTOP);
    return MemoryChannel::push(std::move(json_text));
  }

 private:
  pid_t server_;
};

TEST_F(ShadowServer, ASilentServerDuringCredSspEndsWithTheTimeoutText) {
  start_shadow(nla());
  RdpConnectDeadlines d;
  // Shortens only the deadline of the last handshake stage, so the test need not wait for the
  // default one.
  d.relay.finalize = 1500ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto o = open(RdpSecurityMode::Nla, password_, std::make_shared<FreezeOnFingerprint>(shadow_->pid()), d);
  // The time is taken before the server is woken, and the server is woken before the first ASSERT,
  // because a failed ASSERT returns and would leave it stopped.
  const auto took = std::chrono::steady_clock::now() - t0;
  ::kill(shadow_->pid(), SIGCONT);
  ASSERT_FALSE(o.answer.ok());
  EXPECT_EQ(o.answer.message(), "Hôte injoignable (délai dépassé)");
  EXPECT_EQ(phases(o).back(), "Authentification NLA…");
  // The lower bound shows that the deadline itself ended the attempt and not an earlier error; the
  // upper bound shows that the shortened deadline was the one used.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
}

// A running session: the events as the page would read them, and a copy of the desktop built from
// the batches, each acknowledged as the page does.
class LiveSession : public ShadowServer {
 protected:
  // run_session_ must be set before open(), which copies it into the request. The page is attached
  // last because it needs the id and size from the answer.
  void open_session() {
    start_shadow(nla());
    run_session_ = true;
    auto o = open(RdpSecurityMode::Auto, password_, channel_);
    ASSERT_TRUE(o.answer.ok()) << o.answer.message() << "\n" << shadow_->log();
    id_ = (*o.answer)["sessionId"];
    width_ = (*o.answer)["width"];
    height_ = (*o.answer)["height"];
    page_.attach(id_, width_, height_);
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return page_.pump_until(done, limit);
  }
  std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const { return page_.pixel(x, y); }
  std::vector<Json> of_type(const std::string& type) const { return page_.of_type(type); }
  int batches() const { return page_.batches(); }
  // Asks the X display itself where its pointer is. A failed command gives an empty string, which
  // matches no expected position, so a caller that waits simply tries again.
  std::string mouse_location() {
    return shadow_->on_display("xdotool getmouselocation").value_or("");
  }

  std::shared_ptr<MemoryChannel> channel_ = std::make_shared<MemoryChannel>();
  // Must stay declared after channel_; sessions_ belongs to the base class and is already built.
  test::RdpPage page_{channel_, sessions_};
  std::string id_;
  std::uint32_t width_ = 0, height_ = 0;
};

TEST_F(LiveSession, TheBatchesCarryTheShadowedDesktopAndThePointerReachesIt) {
  for (const char* p : {"xsetroot", "xdotool"})
    if (!test::on_path(p)) GTEST_SKIP() << p << " missing";
  // The background is painted before the session opens, so the colour is on the display when the
  // first batch is made.
  ASSERT_TRUE(shadow_->on_display("xsetroot -solid '#ff00ff'"));
  ASSERT_NO_FATAL_FAILURE(open_session());
  // Exact at every colour depth the server may pick, 16 bits included.
  const std::array<std::uint8_t, 4> magenta{0xff, 0x00, 0xff, 0xff};
  ASSERT_TRUE(pump_until([&] { return batches() > 0 && pixel(width_ / 2, height_ / 2) == magenta; }))
      << "batches " << batches() << " centre " << int(pixel(width_ / 2, height_ / 2)[0]) << ',' << int(pixel(width_ / 2, height_ / 2)[1]) << ',' << int(pixel(width_ / 2, height_ / 2)[2]) << "\n" << shadow_->log();
  EXPECT_EQ(page_.batch_rects().front().front(), (std::array<std::uint32_t, 4>{0, 0, width_, height_})) << "the first batch is the whole desktop";
  EXPECT_EQ(pixel(3, height_ - 3), magenta);
  // Frame numbers start at 1.
  EXPECT_EQ(of_type("frames").front()["seq"], 1);

  ASSERT_TRUE(rdp_input(*sessions_, id_, {RdpMouseMove{321, 123}}).ok());
  // The space at the end of the prefix closes the number, so y:1234 would not pass for y:123.
  EXPECT_TRUE(test::wait_until([&] { return mouse_location().starts_with("x:321 y:123 "); }, 10s)) << mouse_location();
  // A key goes through as well without ending the session.
  ASSERT_TRUE(rdp_input(*sessions_, id_, {RdpKey{0x2A, false, true}, RdpKey{0x2A, false, false}}).ok());
  // This server has no display-control channel: a resize changes nothing and the session goes on.
  const auto metas = of_type("meta").size();
  ASSERT_TRUE(rdp_resize(*sessions_, id_, 1000, 700, std::nullopt).ok());
  // Sent after the resize, so its arrival shows that the session went on handling commands.
  ASSERT_TRUE(rdp_input(*sessions_, id_, {RdpMouseMove{40, 50}}).ok());
  EXPECT_TRUE(test::wait_until([&] { return mouse_location().starts_with("x:40 y:50 "); }, 10s)) << mouse_location();
  // Gives a meta event caused by the resize time to arrive before the count is compared.
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(of_type("meta").size(), metas);
  EXPECT_TRUE(of_type("exit").empty());

  rdp_close(*sessions_, id_);
  ASSERT_TRUE(pump_until([&] { return !of_type("exit").empty(); }));
  // A second exit or a late event would arrive in this time and fail the checks below.
  pump_until([] { return false; }, 300ms);
  const auto exits = of_type("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["reason"], "fermée localement");
  EXPECT_EQ(exits[0]["retryable"], false);
  EXPECT_TRUE(of_type("error").empty());
  EXPECT_EQ(page_.events().back()["type"], "exit");
  // The session is out of the table once it has ended, so its id is answered like one that never
  // existed.
  EXPECT_EQ(rdp_input(*sessions_, id_, {RdpMouseMove{1, 1}}).message(), "session RDP inconnue");
}

// The server's pointer is not in the desktop image: the batches carry it drawn over the picture,
// and a move sends both the place it left and the place it reached.
TEST_F(LiveSession, ThePointerIsDrawnIntoTheBatchesAndFollowsAMove) {
  ASSERT_TRUE(shadow_->on_display("xsetroot -solid '#ff00ff'"));
  ASSERT_NO_FATAL_FAILURE(open_session());
  // Colours are compared as red, green, blue, alpha. Black and white are the arrow's own colours
  // and differ from the magenta background, so each pixel tells pointer from desktop.
  const std::array<std::uint8_t, 4> magenta{0xff, 0x00, 0xff, 0xff}, black{0, 0, 0, 0xff}, white{0xff, 0xff, 0xff, 0xff};
  ASSERT_TRUE(pump_until([&] { return batches() > 0 && pixel(width_ / 2, height_ / 2) == magenta; })) << shadow_->log();
  ASSERT_TRUE(rdp_input(*sessions_, id_, {RdpMouseMove{321, 123}}).ok());
  // The arrow's black tip at the pointer, white inside it, the desktop beside it.
  EXPECT_TRUE(pump_until([&] { return pixel(321, 123) == black && pixel(322, 125) == white; }, 10s))
      << int(pixel(321, 123)[0]) << ',' << int(pixel(321, 123)[1]) << ',' << int(pixel(321, 123)[2]);
  // 19 pixels to the right of the tip lies outside the arrow, so the desktop must show there.
  EXPECT_EQ(pixel(340, 123), magenta);
  ASSERT_TRUE(rdp_input(*sessions_, id_, {RdpMouseMove{600, 400}}).ok());
  // Both conditions are needed: black at the new tip shows that the pointer was drawn there, and
  // magenta at (322, 125), white before the move, shows that the old place was repaired.
  EXPECT_TRUE(pump_until([&] { return pixel(600, 400) == black && pixel(322, 125) == magenta; }, 10s))
      << "the old place is sent again without the pointer";
}

TEST_F(LiveSession, AKilledServerGivesAnErrorThenARetryableExit) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  // Waits for a picture first, so that the kill hits a running session. SIGKILL cannot be handled,
  // so the server has no chance to announce the end and the client sees only a lost connection.
  ASSERT_TRUE(pump_until([&] { return batches() > 0; }));
  ::kill(shadow_->pid(), SIGKILL);
  ASSERT_TRUE(pump_until([&] { return !of_type("exit").empty(); }));
  const auto errors = of_type("error");
  const auto exits = of_type("exit");
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(exits.size(), 1u);
  const std::string reason = exits[0]["reason"];
  EXPECT_TRUE(reason.starts_with("Flux RDP interrompu : ")) << reason;
  // The page gets the same text twice, once as the error and once as the reason of the exit.
  EXPECT_EQ(errors[0]["message"], reason);
  EXPECT_EQ(exits[0]["retryable"], true);
  EXPECT_EQ(sessions_->size(), 0u);
}

TEST_F(LiveSession, LockingTheVaultEndsTheSessionWithOneExit) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_TRUE(pump_until([&] { return batches() > 0; }));
  // Locking is represented by the call that closes every session in the table. It must look to the
  // page like a local close, with the same reason text as rdp_close.
  close_all_rdp_sessions(*sessions_);
  ASSERT_TRUE(pump_until([&] { return !of_type("exit").empty(); }));
  // Keeps reading for a while so that a second exit event would be counted.
  pump_until([] { return false; }, 300ms);
  ASSERT_EQ(of_type("exit").size(), 1u);
  EXPECT_EQ(of_type("exit")[0]["reason"], "fermée localement");
  EXPECT_EQ(sessions_->size(), 0u);
}

}  // namespace
}  // namespace hz
