// rdp_open against FreeRDP's shadow server under a private X server on 127.0.0.1: NLA with a SAM
// file, a wrong password, the security modes against servers that want the other one, and a
// server whose certificate changed, refused before any NTLM message leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <signal.h>

#include <future>

#include "support/processes.hpp"
#include "common/random.hpp"
#include "rdp/rdp_connection.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

struct Opened {
  Result<Json> answer;
  std::vector<Json> events;
  bool session_started = false;
};

class ShadowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "freerdp-shadow-cli", "winpr-hash"})
      if (!test::on_path(p)) GTEST_SKIP() << p << " missing";
    dir_ = fs::temp_directory_path() / ("hz-rdp-shadow-" + uuid_v4());
    fs::create_directories(dir_);
    x_ = std::make_unique<test::Xvfb>("1280x800x24");
    ASSERT_TRUE(x_->ok());
    password_ = "Pw-" + uuid_v4().substr(0, 8);
    ASSERT_TRUE(test::run_output("winpr-hash -u tester -p '" + password_ + "' -f sam > " + (dir_ / "sam").string()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(known_.file(), ec);
    shadow_.stop();
    x_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Each home is its own certificate: the shadow server makes one at first start and keeps it there.
  void start_shadow(const std::vector<std::string>& security, const std::string& home = "home1") {
    shadow_.stop();
    fs::create_directories(dir_ / home);
    log_ = dir_ / (home + "-" + std::to_string(++starts_) + ".log");
    const int port = port_ ? port_ : free_port();
    bool up = false;
    for (int attempt = 0; attempt < 5 && !up; ++attempt) {
      std::vector<std::string> argv = {"env", "DISPLAY=" + x_->display(), "HOME=" + (dir_ / home).string(),
                                       "XDG_CONFIG_HOME=" + (dir_ / home / ".config").string(), "WLOG_LEVEL=DEBUG",
                                       "freerdp-shadow-cli", "/bind-address:127.0.0.1", "/port:" + std::to_string(port)};
      argv.insert(argv.end(), security.begin(), security.end());
      shadow_ = test::Child(argv, -1, log_.string());
      up = test::wait_until([&] { return accepts(port) || !shadow_.running(); }, 10s) && shadow_.running();
    }
    ASSERT_TRUE(up) << test::read_file(log_);
    port_ = port;
  }
  std::vector<std::string> nla() { return {"/sec:nla", "/sam-file:" + (dir_ / "sam").string()}; }

  Opened open(RdpSecurityMode mode, const std::string& password,
              std::shared_ptr<MemoryChannel> channel = std::make_shared<MemoryChannel>(), RdpConnectDeadlines deadlines = {}) {
    AppState state;
    {
      Connection c;
      c.id = "rdp-1";
      c.host = "127.0.0.1";
      c.port = static_cast<std::uint32_t>(port_);
      c.protocol = ConnectionProtocol::Rdp;
      c.username = "tester";
      c.password = SecretString(password);
      c.rdp_security = mode;
      UnlockedVault v;
      v.payload.connections.push_back(c);
      **state.lock() = std::move(v);
    }
    Runtime rt(2, 2);
    auto sessions = std::make_shared<RdpSessions>();
    Opened out;
    std::optional<RdpSessionStart> started;
    RdpOpenEnv env{rt, state, sessions, known_, [&](RdpSessionStart s) { started.emplace(std::move(s)); }, deadlines};
    RdpOpenOptions opts{"rdp-1", 1024, 768, std::nullopt};
    auto f = asio::co_spawn(rt.executor(), rdp_open(env, opts, channel), asio::use_future);
    if (f.wait_for(90s) != std::future_status::ready) std::abort();
    out.answer = f.get();
    for (const auto& m : channel->take()) out.events.push_back(Json::parse(m));
    out.session_started = started.has_value();
    if (started) {
      EXPECT_EQ(sessions->size(), 1u);
    }
    started.reset();  // ends the connection cleanly: the session task is not there yet
    return out;
  }
  static std::vector<std::string> phases(const Opened& o) {
    std::vector<std::string> p;
    for (const auto& e : o.events) p.push_back(e["type"] == "status" ? e["phase"].get<std::string>() : e["type"].get<std::string>());
    return p;
  }

  fs::path dir_, log_;
  std::unique_ptr<test::Xvfb> x_;
  test::Child shadow_;
  int port_ = 0, starts_ = 0;
  std::string password_;
  KnownRdpCertificates known_{fs::temp_directory_path() / ("hz-rdp-shadow-certs-" + uuid_v4() + ".json")};
};

TEST_F(ShadowServer, NlaReachesTheEstablishedSessionWithThePhasesInOrder) {
  start_shadow(nla());
  auto o = open(RdpSecurityMode::Auto, password_);
  ASSERT_TRUE(o.answer.ok()) << o.answer.message() << "\n" << test::read_file(log_);
  EXPECT_TRUE(o.session_started);
  EXPECT_EQ(phases(o), (std::vector<std::string>{"Résolution de l'hôte…", "Connexion TCP…", "Négociation RDP…",
                                                 "Négociation TLS…", "Empreinte du certificat", "Authentification NLA…",
                                                 "Session établie", "meta"}));
  ASSERT_EQ(o.events.size(), 8u);
  const std::string fp = o.events[4]["detail"];
  EXPECT_EQ(fp.size(), 95u);
  EXPECT_EQ(o.events[5]["detail"], "si proposée par le serveur");
  EXPECT_EQ((*o.answer)["sessionId"].get<std::string>().size(), 36u);
  EXPECT_EQ((*o.answer)["username"], "tester");
  EXPECT_EQ((*o.answer)["port"], port_);
  EXPECT_EQ(o.events[7]["width"], (*o.answer)["width"]);
  EXPECT_GT((*o.answer)["width"].get<int>(), 0);
}

TEST_F(ShadowServer, AWrongPasswordGivesTheNlaText) {
  start_shadow(nla());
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
  const std::string first_log = test::read_file(log_);
  EXPECT_NE(first_log.find("NTLM"), std::string::npos) << "the server's log shows an NTLM exchange when there is one";

  start_shadow(nla(), "home2");  // same port, another certificate
  auto second = open(RdpSecurityMode::Auto, password_);
  ASSERT_FALSE(second.answer.ok());
  const std::string presented = second.events.back()["detail"];
  EXPECT_NE(presented, recorded);
  EXPECT_TRUE(second.answer.message().starts_with("Le certificat du serveur a changé")) << second.answer.message();
  EXPECT_NE(second.answer.message().find(recorded), std::string::npos);
  EXPECT_NE(second.answer.message().find(presented), std::string::npos);
  EXPECT_NE(second.answer.message().find(known_.file().string()), std::string::npos);
  EXPECT_EQ(phases(second).back(), "Empreinte du certificat");
  shadow_.stop();
  EXPECT_EQ(test::read_file(log_).find("NTLM"), std::string::npos) << test::read_file(log_);
}

// Stops the server (SIGSTOP) the moment the certificate has been shown: CredSSP then meets silence.
class FreezeOnFingerprint : public MemoryChannel {
 public:
  explicit FreezeOnFingerprint(pid_t server) : server_(server) {}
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
  d.relay.finalize = 1500ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto o = open(RdpSecurityMode::Nla, password_, std::make_shared<FreezeOnFingerprint>(shadow_.pid()), d);
  const auto took = std::chrono::steady_clock::now() - t0;
  ::kill(shadow_.pid(), SIGCONT);
  ASSERT_FALSE(o.answer.ok());
  EXPECT_EQ(o.answer.message(), "Hôte injoignable (délai dépassé)");
  EXPECT_EQ(phases(o).back(), "Authentification NLA…");
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace hz
