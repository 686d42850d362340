// The connection sequence against a small X.224 responder on loopback: the negotiation failure
// texts, the deadline of a silent server and a closed port. FreeRDP runs for real over the relay.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "common/random.hpp"
#include "rdp/rdp_connection.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers the client's Connection Request with RDP_NEG_FAILURE(code), or with nothing at all; or,
// with select_tls, with an RDP_NEG_RSP that selects TLS, and then nothing (a TLS handshake that stalls).
class X224Responder {
 public:
  // Binds to port 0 on loopback so the system picks a free port, then reads it back with
  // getsockname. With select_tls the code is sent as the selected protocol instead of a failure
  // code.
  explicit X224Responder(std::optional<std::uint32_t> failure_code, bool select_tls = false)
      : code_(failure_code), select_tls_(select_tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("responder");
    port_ = ntohs(a.sin_port);
    // Started last, once the socket listens and every member is initialised, because serve() reads
    // them from the new thread.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag and the shutdown make the accept loop end, the join waits for it,
  // and only then is the descriptor closed, so the thread never uses a closed or reused number.
  // The join also waits for a client still connected, so the client must be gone first.
  ~X224Responder() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  // Handles one connection at a time; a further client waits in the listen backlog and is not
  // counted until the current one has closed.
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::uint8_t head[4];
      if (::recv(c, head, 4, MSG_WAITALL) == 4) {
        // The TPKT length is big-endian and includes the 4 bytes already read, so a length of 19
        // leaves 15 to receive.
        std::vector<std::uint8_t> rest((head[2] << 8 | head[3]) - 4);
        (void)::recv(c, rest.data(), rest.size(), MSG_WAITALL);
        // Without a code nothing is sent, which makes the server silent after it has read the
        // request.
        if (code_) {
          const std::uint32_t v = *code_;
          const std::uint8_t type = select_tls_ ? 0x02 : 0x03;
          const std::uint8_t cc[] = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, type, 0x00, 0x08,
                                     0x00, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
          (void)::send(c, cc, sizeof cc, MSG_NOSIGNAL);
        }
      }
      // Silent or done: hold the connection until the client goes.
      std::uint8_t sink[256];
      // Closing here instead would show the client a disconnect, and the deadline tests would no
      // longer measure a timeout.
      while (::recv(c, sink, sizeof sink, 0) > 0) {
      }
      ::close(c);
    }
  }
  std::optional<std::uint32_t> code_;
  bool select_tls_ = false;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
};

// The random name gives each attempt its own empty certificate store, so nothing learned in one
// case reaches the next.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("hz-rdp-connect-" + uuid_v4());
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Attempt {
  Result<RdpConnectionPtr> result;
  std::vector<std::string> phases;
};

// Runs one whole attempt and blocks until it ends. The runtime, target, store and channel are
// locals here, so the function must not return while the coroutine is still running.
Attempt connect_to(std::uint16_t port, RdpSecurityMode mode, RdpConnectDeadlines deadlines = {}) {
  Runtime rt(2, 2);
  TempDir dir;
  KnownRdpCertificates known(dir.path / "certs.json");
  RdpTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.username = "alice";
  t.password = SecretString("secret");
  t.security = mode;
  auto config = build_rdp_connector_config(t, 1024, 768, 0);
  MemoryChannel status;
  auto f = asio::co_spawn(rt.executor(), rdp_connect(rt, t, config, status, known, deadlines), asio::use_future);
  Attempt a;
  // The limit lies far above the default ten-second negotiation deadline, so reaching it means a
  // hang and not a slow attempt.
  if (f.wait_for(60s) != std::future_status::ready) {
    a.result = Error{"<no answer>"};
    std::abort();  // a hung connect would leave the runtime's threads waiting
  }
  a.result = f.get();
  // Each status message must carry a "phase" string; at() throws if one does not.
  for (const auto& m : status.take()) a.phases.push_back(nlohmann::json::parse(m).at("phase").get<std::string>());
  return a;
}

TEST(RdpNegotiationRefused, EachFailureCodeGivesItsTextBeforeAnyTls) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {1, "Le serveur exige TLS. Réglez « Sécurité » sur « Automatique » ou « TLS sans NLA »."},
      {2, "Le serveur n'accepte que la sécurité RDP standard (RC4), non prise en charge."},
      {3, "Le serveur n'a pas de certificat TLS valide."},
      {5, "Le serveur exige l'authentification NLA (CredSSP). Réglez « Sécurité » sur « NLA requis » dans la fiche."},
      {99, "Négociation RDP refusée : code 99"},
  };
  // Code 99 has no text of its own, so this row also checks that the detail "code 99" is produced
  // along the real path.
  for (const auto& [code, text] : cases) {
    X224Responder server(code);
    auto a = connect_to(server.port(), RdpSecurityMode::Auto);
    ASSERT_FALSE(a.result.ok()) << code;
    EXPECT_EQ(a.result.message(), text) << code;
    // The list ends at the negotiation, which shows that the TLS phase was never announced.
    EXPECT_EQ(a.phases, (std::vector<std::string>{"Résolution de l'hôte…", "Connexion TCP…", "Négociation RDP…"}))
        << code;
    EXPECT_EQ(server.connections(), 1) << "the relay let no second attempt through";
  }
}

TEST(RdpNegotiationDeadline, ASilentServerEndsTheAttemptWithTheTimeoutText) {
  X224Responder silent(std::nullopt);
  RdpConnectDeadlines d;
  // Only this deadline is shortened; the others keep their defaults.
  d.relay.negotiation = 700ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto a = connect_to(silent.port(), RdpSecurityMode::Nla, d);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(a.result.ok());
  EXPECT_EQ(a.result.message(), "Hôte injoignable (délai dépassé)");
  EXPECT_GE(took, 700ms);
  // The upper bound proves that the 700 ms setting was used, since the default deadline would take
  // at least 10 s.
  EXPECT_LT(took, 5s);
}

TEST(RdpTlsDeadline, AServerThatStallsInTheHandshakeEndsWithTheTimeoutTextAfterTheTlsPhase) {
  // Answers with a confirm that selects TLS, the one protocol that Tls mode offers, so the client
  // goes on to a handshake that gets no reply.
  X224Responder stalls(kRdpProtocolTls, true);
  RdpConnectDeadlines d;
  d.relay.tls = 700ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto a = connect_to(stalls.port(), RdpSecurityMode::Tls, d);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(a.result.ok());
  EXPECT_EQ(a.result.message(), "Hôte injoignable (délai dépassé)");
  // The timeout text is the same as for a silent negotiation, so the last phase is what shows
  // which step expired.
  EXPECT_EQ(a.phases.back(), "Négociation TLS…");
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 5s);
}

TEST(RdpNegotiationDeadline, TheRealDeadlineIsTenSecondsAfterTheNegotiationStarts) {
  X224Responder silent(std::nullopt);
  const auto t0 = std::chrono::steady_clock::now();
  auto a = connect_to(silent.port(), RdpSecurityMode::Auto);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(a.result.ok());
  EXPECT_EQ(a.result.message(), "Hôte injoignable (délai dépassé)");
  EXPECT_GE(took, 10s);
  // The three seconds above the deadline leave room for the steps before the negotiation and for
  // shutting the runtime down.
  EXPECT_LT(took, 13s);
}

TEST(RdpTcpStep, AClosedPortIsRefusedBeforeAnyNegotiation) {
  std::uint16_t port;
  {
    // The responder lives only for this block. Its destructor closes the listener, leaving a port
    // number that was just free and now refuses connections.
    X224Responder gone(1);
    port = gone.port();
  }
  auto a = connect_to(port, RdpSecurityMode::Auto);
  ASSERT_FALSE(a.result.ok());
  EXPECT_EQ(a.result.message(), "Connexion refusée (port fermé ?)");
  EXPECT_EQ(a.phases, (std::vector<std::string>{"Résolution de l'hôte…", "Connexion TCP…"}));
}

// rdp_open's steps before the network: the vault copy and the credential guard answer before any
// status message; mode "tls" lets an empty record through to the network steps.
TEST(RdpOpen, AnswersTheVaultAndGuardFailuresBeforeAnyStatus) {
  std::uint16_t closed_port;
  {
    X224Responder gone(1);
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    bool locked;
    // Wider than 16 bits so that the table can hold 65536, the first invalid port.
    std::uint32_t port;
    RdpSecurityMode mode;
    const char* user;
    const char* password;
    const char* id;
    std::string answer;
    std::size_t statuses;
  };
  // The stored record always has the id c1, so asking for C1 shows that ids are compared with
  // case. The 65536 row has valid credentials, which leaves the port as the only reason to fail.
  // The two statuses of the last row are the host resolution and TCP phases.
  const Case cases[] = {
      {"locked", true, closed_port, RdpSecurityMode::Auto, "u", "p", "c1", "la base est verrouillée", 0},
      {"unknown id", false, closed_port, RdpSecurityMode::Auto, "u", "p", "C1", "connexion introuvable dans la base", 0},
      {"port 65536", false, 65536, RdpSecurityMode::Auto, "u", "p", "c1", "port invalide", 0},
      {"auto without credentials", false, closed_port, RdpSecurityMode::Auto, "", "", "c1",
       "Aucun identifiant — renseignez la fiche", 0},
      {"nla with blank user", false, closed_port, RdpSecurityMode::Nla, "  ", "p", "c1",
       "Aucun identifiant — renseignez la fiche", 0},
      {"tls without credentials", false, closed_port, RdpSecurityMode::Tls, "", "", "c1",
       "Connexion refusée (port fermé ?)", 2},
  };
  for (const auto& c : cases) {
    Runtime rt(2, 2);
    TempDir dir;
    KnownRdpCertificates known(dir.path / "certs.json");
    AppState state;
    // A locked vault is simply a state into which no UnlockedVault has been put.
    if (!c.locked) {
      Connection conn;
      conn.id = "c1";
      conn.host = "127.0.0.1";
      conn.port = c.port;
      conn.username = c.user;
      conn.password = SecretString(c.password);
      conn.rdp_security = c.mode;
      UnlockedVault v;
      v.payload.connections.push_back(conn);
      **state.lock() = std::move(v);
    }
    auto sessions = std::make_shared<RdpSessions>();
    auto channel = std::make_shared<MemoryChannel>();
    RdpOpenEnv env{rt, state, sessions, known, {}};
    auto f = asio::co_spawn(rt.executor(), rdp_open(env, RdpOpenOptions{c.id, 1024, 768, std::nullopt}, channel),
                            asio::use_future);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << c.name;
    auto r = f.get();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.message(), c.answer) << c.name;
    EXPECT_EQ(channel->take().size(), c.statuses) << c.name;
    // A failed open must leave no session registered, even when it got as far as the network.
    EXPECT_EQ(sessions->size(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace hz
