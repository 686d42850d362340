// cat of a 256 MiB file in a terminal on loopback: this core (ssh_open to the last output byte
// delivered to the channel) against OpenSSH's `ssh -tt` into /dev/null, and the core's peak
// memory with a page that reads slowly. Needs root (test sshd and user). Not run by ctest.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/encoding.hpp"
#include "ssh_test_util.hpp"
#include "terminal_harness.hpp"

using namespace hz;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Run {
  double seconds = 0;
  std::size_t bytes = 0;
  long peak_rss_kib = 0;
};

// slow_ms: pause of the page between two reads of its queue.
Run run_core(test::TerminalHarness& h, std::size_t file_size, const std::string& file, int slow_ms) {
  auto ch = std::make_shared<MemoryChannel>();
  Run r;
  const auto start = Clock::now();
  auto opened = h.open("bench", ch);
  if (!opened) {
    std::fprintf(stderr, "ssh_open: %s\n", opened.message().c_str());
    return r;
  }
  const std::string id = (*opened)["sessionId"];
  (void)ssh_write(*h.sessions, id, "stty raw -echo; cat " + file + "; exit 0\n");
  bool exited = false;
  Clock::time_point last_output = start;
  while (!exited) {
    auto msgs = ch->take();
    for (auto& m : msgs) {
      if (m.compare(0, 25, R"({"type":"output","data":")") == 0) {
        const std::string_view b64(m.data() + 25, m.size() - 27);
        r.bytes += b64.size() / 4 * 3 - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0);
        last_output = Clock::now();
      } else if (m.find(R"("type":"exit")") != std::string::npos) {
        exited = true;
      }
    }
    r.peak_rss_kib = std::max(r.peak_rss_kib, rss_kib());
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    else if (msgs.empty()) std::this_thread::yield();
  }
  r.seconds = std::chrono::duration<double>(last_output - start).count();
  (void)file_size;
  return r;
}

double run_openssh(std::uint16_t port, const std::string& user, const std::string& key, const std::string& file) {
  // Output straight into /dev/null, as a terminal that throws it away.
  const std::string cmd = "exec /usr/bin/ssh -tt -q -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                          "-o BatchMode=yes -i '" + key + "' -p " + std::to_string(port) + " " + user +
                          "@127.0.0.1 'cat " + file + "' > /dev/null";
  const auto start = Clock::now();
  test::run_program({"/bin/sh", "-c", cmd});
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!test::sshd_fixture_available()) {
    std::fprintf(stderr, "needs root and openssh-server\n");
    return 1;
  }
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  auto user = test::TestUser::create("hzb");
  auto server = test::SshdServer::start();
  if (!user || !server) {
    std::fprintf(stderr, "fixture failed\n");
    return 1;
  }
  test::TempDir dir;
  const std::string key = (dir.path() / "id").string();
  test::make_key_pair(key, "ed25519", "");
  (void)(*server)->authorize_key((*user)->name(), test::read_text(key + ".pub"));
  const std::string file = ((*user)->home() / "big.bin").string();
  {
    // random bytes, written by us (the user can read it)
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& c : chunk) c = static_cast<char>(std::rand());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  test::run_program({"/usr/bin/chmod", "644", file});

  test::TerminalHarness h;
  h.add_connection("bench", (*server)->port(), (*user)->name(), (*user)->password());
  const long base_rss = rss_kib();
  for (int round = 0; round < 3; ++round) {
    const double ossh = run_openssh((*server)->port(), (*user)->name(), key, file);
    const Run core = run_core(h, mib << 20, file, 0);
    std::printf("round %d: openssh ssh -tt %.2f s (%.0f MiB/s); core %.2f s (%.0f MiB/s, %zu bytes); ratio %.2f\n",
                round, ossh, mib / ossh, core.seconds, mib / core.seconds, core.bytes, ossh / core.seconds);
  }
  const Run slow = run_core(h, mib << 20, file, 1);
  std::printf("slow page (1 ms pause per read): %.2f s, rss before %ld KiB, peak %ld KiB\n", slow.seconds, base_rss,
              slow.peak_rss_kib);
  return 0;
}
