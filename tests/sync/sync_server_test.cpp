// The sync test server itself: versions and 409, revoked tokens, the event route on every open
// stream of the account, and the program form used by end-to-end tests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/processes.hpp"
#include "sync_server.hpp"

namespace hz::test {
namespace {

struct Socket {
  int fd = -1;
  explicit Socket(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test program. A failed ASSERT leaves only this function, so the caller
  // still goes on to its read.
  void send_all(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until `needle` has arrived (or 5 s passed).
  std::string read_until(const std::string& needle) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      // Waiting in slices of 100 ms lets the loop check its 5 s limit even when nothing arrives.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // 0 means the peer closed, a negative value an error; either way the caller gets what came
      // so far.
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    // The text can run past the needle, and those bytes are gone from the socket: a caller that
    // reads again must keep them.
    return got;
  }
};

std::string request(const std::string& method, const std::string& path, const std::string& token = "",
                    const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

// One exchange on its own connection: status and body.
std::pair<int, std::string> http_exchange(std::uint16_t port, const std::string& req) {
  Socket s(port);
  s.send_all(req);
  std::string all = s.read_until("\r\n\r\n");
  auto head_end = all.find("\r\n\r\n");
  // Without a full head the status is 0, which no test expects, and `stoi` is not reached.
  if (head_end == std::string::npos) return {0, ""};
  // The byte 0x01 is not expected in an answer, so this read ends when the connection closes. One
  // left open would cost the full 5 s.
  std::string rest = s.read_until("\x01");  // until the server closes
  all += rest;
  // In "HTTP/1.1 200 OK" the code starts at index 9; the body starts 4 bytes after the start of
  // the blank-line mark.
  return {std::stoi(all.substr(9, 3)), all.substr(head_end + 4)};
}

std::string login(std::uint16_t port, const std::string& user, const std::string& pw) {
  auto [status, body] = http_exchange(
      port, request("POST", "/auth/login", "", nlohmann::json{{"username", user}, {"password", pw}}.dump()));
  if (status != 200) return "";
  return nlohmann::json::parse(body)["token"].get<std::string>();
}

TEST(SyncTestServerBehaviour, StoresVersionsRefusesStaleBasesAndRevokedTokens) {
  SyncTestServer server;
  server.add_account("alice", "pw");
  const auto port = server.port();
  EXPECT_EQ(login(port, "alice", "bad"), "");
  const std::string token = login(port, "alice", "pw");
  ASSERT_FALSE(token.empty());
  // 404 and not 401: the token is accepted, but the account has no copy yet.
  EXPECT_EQ(http_exchange(port, request("GET", "/api/v1/vault", token)).first, 404);
  auto put = [&](std::uint64_t base) {
    return http_exchange(port, request("PUT", "/api/v1/vault", token, nlohmann::json{{"baseVersion", base}, {"data", "QUJD"}}.dump()));
  };
  // Base 0 is right while nothing is stored and gives version 1. The same base is then stale
  // (409), and base 1 gives version 2, read back below.
  EXPECT_EQ(put(0), (std::pair<int, std::string>{200, R"({"version":1})"}));
  EXPECT_EQ(put(0).first, 409);
  EXPECT_EQ(put(1).first, 200);
  auto got = http_exchange(port, request("GET", "/api/v1/vault", token));
  EXPECT_EQ(got.first, 200);
  EXPECT_EQ(nlohmann::json::parse(got.second)["version"], 2);
  server.revoke_tokens("alice");
  EXPECT_EQ(http_exchange(port, request("GET", "/api/v1/vault", token)).first, 401);
}

TEST(SyncTestServerBehaviour, EveryOpenStreamOfTheAccountGetsEachNewVersion) {
  SyncTestServer server;
  server.add_account("alice", "pw");
  server.add_account("bob", "pw");
  const auto port = server.port();
  const std::string alice = login(port, "alice", "pw");
  const std::string bob = login(port, "bob", "pw");
  Socket s1(port), s2(port), other(port);
  s1.send_all(request("GET", "/api/v1/vault/events", alice));
  s2.send_all(request("GET", "/api/v1/vault/events", alice));
  other.send_all(request("GET", "/api/v1/vault/events", bob));
  // The three heads are read before the PUT, so no version event can be swallowed along with them.
  EXPECT_NE(s1.read_until("\r\n\r\n").find("text/event-stream"), std::string::npos);
  s2.read_until("\r\n\r\n");
  other.read_until("\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return server.open_streams("alice") == 2; }));
  EXPECT_EQ(http_exchange(port, request("PUT", "/api/v1/vault", alice, R"({"baseVersion":0,"data":"QUJD"})")).first, 200);
  // The newline in the needle keeps version 1 apart from 10 or 11.
  EXPECT_NE(s1.read_until("data: 1\n").find("data: 1\n"), std::string::npos);
  EXPECT_NE(s2.read_until("data: 1\n").find("data: 1\n"), std::string::npos);
  // When this passes on an open stream it waits out the whole 5 s, since nothing is there to
  // deliver.
  EXPECT_EQ(other.read_until("data: ").find("data: "), std::string::npos);
}

TEST(SyncTestServerBehaviour, AStoppedServerReturnsOnItsPortWithItsAccountsAndCopies) {
  SyncTestServer server;
  server.add_account("alice", "pw");
  const auto port = server.port();
  const std::string token = login(port, "alice", "pw");
  Socket stream(port);
  stream.send_all(request("GET", "/api/v1/vault/events", token));
  stream.read_until("\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return server.open_streams("alice") == 1; }));
  ASSERT_EQ(http_exchange(port, request("PUT", "/api/v1/vault", token, R"({"baseVersion":0,"data":"QUJD"})")).first, 200);

  server.stop();
  EXPECT_EQ(server.open_streams("alice"), 0u);
  EXPECT_EQ(Socket(port).fd, -1) << "nobody listens while stopped";
  ASSERT_TRUE(server.restart());
  EXPECT_EQ(server.port(), port);
  // The token from before the stop is used again, so tokens outlive a restart too.
  auto got = http_exchange(port, request("GET", "/api/v1/vault", token));
  EXPECT_EQ(got.first, 200);
  EXPECT_EQ(nlohmann::json::parse(got.second)["version"], 1);
  EXPECT_FALSE(server.restart()) << "only a stopped server restarts";
}

TEST(SyncTestServerProgram, ListensAndAnswersUntilStopped) {
  const auto log = std::filesystem::temp_directory_path() / ("hz-sync-server-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(log);
  Child server({HZ_BINARY_DIR "/tests/sync/hz-sync-test-server", "--account", "alice:pw"}, -1, log.string());
  std::string url;
  ASSERT_TRUE(wait_until([&] {
    auto text = read_file(log);
    auto at = text.find("listening http://127.0.0.1:");
    // Until the newline is there the port may be cut short, so a half-written line counts as not
    // ready.
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
    // "listening " is 10 characters, so the URL starts at `at + 10`, and its length is the
    // distance to the newline less those 10.
    url = text.substr(at + 10, text.find('\n', at) - at - 10);
    return true;
  }));
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  EXPECT_EQ(http_exchange(port, request("GET", "/health")).first, 200);
  EXPECT_FALSE(login(port, "alice", "pw").empty());
  server.stop();
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace hz::test
