// The sync test server as a program, for end-to-end and front-end tests:
//   hz-sync-test-server [--account user:password]... [--tls-dir DIR]
// prints "listening <url>" once it accepts connections and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sync_server.hpp"

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::optional<hz::test::TlsFiles> tls;
  std::vector<std::pair<std::string, std::string>> accounts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--account" && i + 1 < argc) {
      std::string v = argv[++i];
      auto colon = v.find(':');
      if (colon == std::string::npos) return 2;
      accounts.emplace_back(v.substr(0, colon), v.substr(colon + 1));
    } else if (a == "--tls-dir" && i + 1 < argc) {
      tls = hz::test::make_test_certificates(argv[++i]);
      if (!tls) {
        std::fprintf(stderr, "certificates could not be made\n");
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--account user:password]... [--tls-dir DIR]\n", argv[0]);
      return 2;
    }
  }
  hz::test::SyncTestServer server(tls);
  if (!server.http().running()) return 1;
  for (const auto& [u, p] : accounts) server.add_account(u, p);
  std::printf("listening %s\n", server.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
