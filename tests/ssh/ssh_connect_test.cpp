// The connection path against a real sshd on 127.0.0.1: logins by password and key, the
// negotiation error classes, the host-key record, and the time-outs before authentication.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/probe.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh_test_util.hpp"
#include "support/silent_names.hpp"

namespace hz {
namespace {

using test::SshdServer;
using test::TestUser;

// Drives connect_ssh_target against a local sshd, or a bare acceptor, and checks the resulting
// message and the phase events sent on the status channel. SetUp creates a login user, start
// launches a server, target builds the address and credential, and connect runs the coroutine to
// its end on a strand. Connections made through connect share one host-key record, so a second
// login in the same test is checked against what the first one recorded. Tests skip where the sshd
// fixture is unavailable.
class SshConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
    auto u = TestUser::create();
    ASSERT_TRUE(u.ok()) << u.message();
    user_ = std::move(u).value();
  }

  // Answers null after recording the failure, so callers must assert on the pointer before using
  // it.
  std::unique_ptr<SshdServer> start(test::SshdOptions o = {}) {
    auto s = SshdServer::start(std::move(o));
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    return s.ok() ? std::move(s).value() : nullptr;
  }

  SshTarget target(std::uint16_t port, SshCredential c) { return SshTarget{"127.0.0.1", user_->name(), std::move(c), port}; }
  SshTarget password_target(std::uint16_t port) { return target(port, SshPassword{SecretString(user_->password())}); }

  // The handler lives on this stack frame, which works because run_on_strand hands back the
  // finished result before the frame ends.
  Result<SshConnectionPtr> connect(const SshTarget& t, Channel* status = nullptr) {
    SshClientHandler handler(known_, status);
    return test::run_on_strand(rt_, connect_ssh_target(t, handler, status, rt_.resolver()));
  }

  // Declaration order matters: known_ takes its path from dir_, so dir_ must be built first.
  // Destruction runs in reverse, which keeps the runtime until last.
  Runtime rt_{2, 4};
  test::TempDir dir_;
  KnownHostKeys known_{dir_.path() / "known.json"};
  std::unique_ptr<TestUser> user_;
};

std::vector<nlohmann::json> parse_all(MemoryChannel& ch) {
  std::vector<nlohmann::json> out;
  for (auto& t : ch.take()) out.push_back(nlohmann::json::parse(t));
  return out;
}

TEST_F(SshConnectTest, PasswordLoginReportsEachPhaseInOrder) {
  auto server = start();
  ASSERT_TRUE(server);
  MemoryChannel status;
  auto c = connect(password_target(server->port()), &status);
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_TRUE((*c)->connected());
  auto events = parse_all(status);
  std::vector<std::string> phases;
  for (auto& e : events) phases.push_back(e["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"Résolution de l'hôte…", "Connexion TCP…", "Négociation SSH…",
                                              "Empreinte serveur", "Authentification…"}));
  ASSERT_EQ(events.size(), 5u);
  const std::string fp = events[3]["detail"];
  EXPECT_EQ(fp.substr(0, 7), "SHA256:");
  // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits per base64 character that makes 43
  // characters without padding, after the 7 of the prefix.
  EXPECT_EQ(fp.size(), 7u + 43u);
  EXPECT_EQ(events[0].size(), 2u) << "no detail key without a detail";
}

TEST_F(SshConnectTest, WrongPasswordIsRefused) {
  auto server = start();
  ASSERT_TRUE(server);
  // The prefix guarantees a password different from the real one while the user stays valid.
  auto c = connect(target(server->port(), SshPassword{SecretString("not-" + user_->password())}));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.message(), "Authentification refusée");
}

TEST_F(SshConnectTest, KeyLoginsByTextAndFile) {
  auto server = start();
  ASSERT_TRUE(server);
  struct Case {
    std::string type;
    bool pem;
  };
  // The two PEM cases reuse types already listed, so the path below adds "_pem" to keep id_rsa and
  // id_rsa_pem apart.
  const std::vector<Case> cases = {{"ed25519", false}, {"rsa", false}, {"ecdsa", false}, {"rsa", true}, {"ecdsa", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type + (k.pem ? " PEM" : " OpenSSH"));
    const std::string path = (dir_.path() / ("id_" + k.type + (k.pem ? "_pem" : ""))).string();
    ASSERT_TRUE(test::make_key_pair(path, k.type, "", k.pem));
    // The key must be authorised before the login. Earlier keys have to stay authorised too, since
    // the PuTTY step after the loop logs in with id_rsa again.
    ASSERT_TRUE(server->authorize_key(user_->name(), test::read_text(path + ".pub")).ok());
    auto c = connect(target(server->port(), SshPrivateKeyText{SecretString(test::read_text(path))}));
    EXPECT_TRUE(c.ok()) << c.message();
  }
  // A PuTTY file of an authorised key, pasted as key text.
  if (std::filesystem::exists("/usr/bin/puttygen")) {
    // Relies on the id_rsa pair made and authorised in the loop; only the file format changes
    // here.
    const std::string src = (dir_.path() / "id_rsa").string(), ppk = src + ".ppk";
    ASSERT_EQ(test::run_program({"/usr/bin/puttygen", src, "-o", ppk, "-O", "private"}), 0);
    auto c = connect(target(server->port(), SshPrivateKeyText{SecretString(test::read_text(ppk))}));
    EXPECT_TRUE(c.ok()) << c.message();
  }
  // An encrypted key file with its passphrase, then without it.
  const std::string enc = (dir_.path() / "id_enc").string();
  ASSERT_TRUE(test::make_key_pair(enc, "ed25519", "correct horse"));
  ASSERT_TRUE(server->authorize_key(user_->name(), test::read_text(enc + ".pub")).ok());
  auto ok = connect(target(server->port(), SshKeyFile{enc, SecretString("correct horse")}));
  EXPECT_TRUE(ok.ok()) << ok.message();
  auto missing = connect(target(server->port(), SshKeyFile{enc, std::nullopt}));
  ASSERT_FALSE(missing.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the reason after the colon open.
  EXPECT_EQ(missing.message().rfind("Clé privée illisible : ", 0), 0u) << missing.message();
  auto absent = connect(target(server->port(), SshKeyFile{(dir_.path() / "nope").string(), std::nullopt}));
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.message(), "Clé privée illisible : No such file or directory");
  // A key the server does not know.
  const std::string other = (dir_.path() / "id_other").string();
  ASSERT_TRUE(test::make_key_pair(other, "ed25519", ""));
  // This key is readable but its .pub was not given to the server, so the failure must come from
  // authentication and not from loading the key.
  auto refused = connect(target(server->port(), SshPrivateKeyText{SecretString(test::read_text(other))}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Authentification refusée");
}

// One sshd configuration and the outcome it must give. A non-empty expected text is compared as a
// prefix, because the detail after it varies.
struct NegotiationCase {
  const char* name;
  std::string host_key_type;
  std::vector<std::string> options;
  std::string expected;  // empty: the login succeeds
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class SshNegotiationTest : public SshConnectTest, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(SshNegotiationTest, ServerVariant) {
  const auto& p = GetParam();
  auto server = start({p.host_key_type, p.options, ""});
  ASSERT_TRUE(server);
  auto c = connect(password_target(server->port()));
  // sshd closes as soon as it sees no match; libssh, when slow, can meet the close before the
  // server's KEXINIT and then reports a bare socket error. Only that race is tried again.
  for (int again = 0; again < 3 && !c.ok() && c.message().find("Socket error") != std::string::npos; ++again)
    c = connect(password_target(server->port()));
  if (p.expected.empty()) {
    EXPECT_TRUE(c.ok()) << c.message();
  } else {
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.message().rfind(p.expected, 0), 0u) << c.message();
  }
}

// The first four cases leave the server with nothing the client accepts, in one category each; a
// missing MAC is expected to be reported with the cipher wording. That case pins aes128-ctr
// because GCM ciphers authenticate by themselves and would leave the MAC list unused. The last two
// must log in, so they fail if the client stops offering those older algorithms. The lambda's
// results become part of the test names, so each must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Variants, SshNegotiationTest,
    ::testing::Values(
        NegotiationCase{"NoCommonKex", "ed25519", {"KexAlgorithms=sntrup761x25519-sha512@openssh.com"},
                        "Échec de la négociation SSH : aucun algorithme d'échange de clés commun. Le serveur est "
                        "probablement trop ancien ou restreint. Détail : "},
        NegotiationCase{"NoCommonCipher", "ed25519", {"Ciphers=aes128-gcm@openssh.com"},
                        "Échec de la négociation SSH : aucun algorithme de chiffrement commun. Détail : "},
        NegotiationCase{"NoCommonMac", "ed25519", {"Ciphers=aes128-ctr", "MACs=umac-128-etm@openssh.com"},
                        "Échec de la négociation SSH : aucun algorithme de chiffrement commun. Détail : "},
        NegotiationCase{"NoCommonHostKey", "dsa", {"HostKeyAlgorithms=ssh-dss"},
                        "Échec de la négociation SSH : aucun algorithme de clé d'hôte commun. Détail : "},
        NegotiationCase{"LegacyGroup1AndCbc", "ed25519",
                        {"KexAlgorithms=diffie-hellman-group1-sha1", "Ciphers=aes128-cbc"}, ""},
        NegotiationCase{"RsaHostKeySha1", "rsa", {"HostKeyAlgorithms=ssh-rsa"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SshConnectTest, ChangedHostKeyIsRefusedBeforeAuthentication) {
  auto server = start();
  ASSERT_TRUE(server);
  MemoryChannel first;
  auto c = connect(password_target(server->port()), &first);
  ASSERT_TRUE(c.ok()) << c.message();
  // Overwrites the result so that it no longer holds the first connection when the server
  // restarts.
  c = make_error("");
  const std::string old_fp = parse_all(first)[3]["detail"];

  ASSERT_TRUE(server->restart(true).ok());
  // Measured after the restart and before the second attempt, so the tail read later leaves out
  // the first login, which did use a password.
  const auto log_before = server->log().size();
  MemoryChannel second;
  auto again = connect(password_target(server->port()), &second);
  ASSERT_FALSE(again.ok());
  const auto events = parse_all(second);
  // The fourth event carries the new fingerprint; a fifth would mean that authentication had
  // begun.
  ASSERT_EQ(events.size(), 4u) << "stops before Authentification…";
  const std::string new_fp = events[3]["detail"];
  EXPECT_NE(new_fp, old_fp);
  EXPECT_NE(again.message().find("La clé d'hôte du serveur a changé"), std::string::npos) << again.message();
  EXPECT_NE(again.message().find(old_fp), std::string::npos);
  EXPECT_NE(again.message().find(new_fp), std::string::npos);
  EXPECT_NE(again.message().find(known_.file().string()), std::string::npos);
  // Give sshd a moment to log the closed connection, then check nothing was tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string tail = server->log().substr(log_before);
  EXPECT_EQ(tail.find("password"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("Accepted"), std::string::npos) << tail;

  // The record survives a new instance (a restart of the program).
  KnownHostKeys reloaded(known_.file());
  // A first-seen host is accepted, as the first login showed, so a refusal here proves that the
  // file was loaded. It also proves that the refused attempt did not replace the old fingerprint
  // with the new one.
  EXPECT_FALSE(reloaded.check_and_record("127.0.0.1", server->port(), new_fp).ok());
}

// Fills the runtime's look-ups with names that hang, then opens a connection through the same
// resolver, once during the probe and once after it.
TEST_F(SshConnectTest, ProbesOverNamesThatNeverAnswerDoNotDelayAnOpen) {
  auto server = start();
  ASSERT_TRUE(server);
  auto silent = std::make_shared<test::SilentNames>();
  // A separate runtime, so the hanging look-up affects this test alone. It is declared after
  // silent and therefore destroyed before it.
  Runtime rt(2, 4, test::silent_lookup(silent, system_name_lookup));
  std::vector<ProbeTarget> targets;
  for (int i = 0; i < 40; ++i) targets.push_back({"n" + std::to_string(i), "h" + std::to_string(i) + ".never", 22});
  std::promise<nlohmann::json> probed;
  asio::co_spawn(asio::make_strand(rt.io()), probe_hosts(rt, targets),
                 [&](std::exception_ptr, nlohmann::json j) { probed.set_value(std::move(j)); });
  // Waits at most 200 times 5 ms, about one second, for eight look-ups to be stuck. The assertion
  // below needs only one, which is enough to show that the probe is under way.
  for (int i = 0; i < 200 && silent->entered.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(silent->entered.load(), 1);

  auto open = [&] {
    SshClientHandler handler(known_, nullptr);
    const auto start = std::chrono::steady_clock::now();
    auto c = test::run_on_strand(rt, connect_ssh_target(password_target(server->port()), handler, nullptr, rt.resolver()));
    EXPECT_TRUE(c.ok()) << c.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  };
  open();  // while the probe's look-ups hang
  // Blocks until the probe has finished. It must answer for all 40 names although none of their
  // look-ups has returned.
  auto answers = probed.get_future().get();
  EXPECT_EQ(answers.size(), 40u);
  for (auto& [id, ok] : answers.items()) EXPECT_FALSE(ok.get<bool>()) << id;
  open();  // while abandoned look-ups still hold their threads
  // Lets the held look-ups return before the runtime goes out of scope.
  silent->release();
}

TEST_F(SshConnectTest, SilentAcceptorTimesOutTenSecondsAfterNegotiationBegins) {
  asio::io_context io;
  // Port 0 lets the system choose a free port, read back through local_endpoint.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket peer(io);
  // The peer socket stays open and silent until the end of the test. Closing it would end the
  // negotiation early with another error instead of the time-out.
  acceptor.async_accept(peer, [](std::error_code) {});
  std::thread t([&] { io.run(); });
  MemoryChannel status;
  const auto start = std::chrono::steady_clock::now();
  auto c = connect(password_target(acceptor.local_endpoint().port()), &status);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // If no connection ever arrived, run would still be waiting and join would hang, so stop comes
  // first. Both come before the assertions, because an early return with a joinable thread would
  // terminate the program.
  io.stop();
  t.join();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.message(), "Hôte injoignable (délai dépassé)");
  // The lower bound allows 100 ms of timer slack under the ten seconds; the upper one leaves two
  // seconds for the earlier phases and scheduling.
  EXPECT_GE(elapsed, std::chrono::milliseconds(9900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(12000));
  EXPECT_EQ(parse_all(status).back()["phase"], "Négociation SSH…");
}

TEST_F(SshConnectTest, EarlyFailures) {
  // A port that nothing listens on.
  asio::io_context io;
  std::uint16_t closed_port;
  {
    // Binding to port 0 yields a free port number, and leaving the block closes the acceptor, so a
    // connection to that port is refused.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  auto refused = connect(password_target(closed_port));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Connexion refusée (port fermé ?)");

  auto no_host = connect(SshTarget{"", user_->name(), SshPassword{SecretString("x")}, 22});
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.message(), "Hôte introuvable (DNS)");

  MemoryChannel status;
  // The port is the closed one on purpose: had the code tried the network first, the message would
  // be the refused connection. The empty status channel shows that not even the first phase was
  // announced.
  auto blank = connect(SshTarget{"127.0.0.1", "   ", SshPassword{SecretString("x")}, closed_port}, &status);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.message(), "Aucun identifiant — renseignez la fiche");
  EXPECT_TRUE(status.take().empty());
  auto none = connect(SshTarget{"127.0.0.1", "bob", SshNoCredential{}, closed_port}, &status);
  EXPECT_EQ(none.message(), "Aucun identifiant — renseignez la fiche");
  EXPECT_TRUE(status.take().empty());
}

}  // namespace
}  // namespace hz
