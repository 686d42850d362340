// The SSH core against OpenSSH's `ssh` on loopback, side by side in one run, the same file from the
// same sshd: client CPU per byte and rate, with a PTY on both sides (raw, no echo) and without one
// (the server's PTY caps the rate of both, so only the no-PTY case measures the clients). Rounds
// are interleaved and medians printed. Then a flood in a terminal to a page that parses at a fixed
// rate: the core's memory and what the page has waiting, and the time from Ctrl+C to the prompt.
// Needs root (test sshd and user). Not run by ctest.
//   ssh_terminal_bench [MiB=256] [rounds=5] [all|nopty|pty|flood|core-nopty|core-pty]   (core-*: ours only, for perf)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "paced_page.hpp"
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

double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

long self_switches() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// A page that is done with each message as it arrives: counts the bytes, waits for "exit" without
// polling.
class CountingPage final : public Channel {
 public:
  bool push(std::string m) override {
    std::lock_guard l(m_);
    if (const auto n = test::output_size(m)) {
      bytes_ += n;
      last_ = Clock::now();
    } else if (m.find(R"("type":"exit")") != std::string::npos) {
      exited_ = true;
      cv_.notify_all();
    }
    return true;
  }
  std::size_t backlog() const override { return 0; }
  void when_below(std::size_t, std::function<void()> ready) override { ready(); }
  bool closed() const override { return false; }

  bool wait_exit(std::chrono::seconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return exited_; });
  }
  std::size_t bytes() const {
    std::lock_guard l(m_);
    return bytes_;
  }
  Clock::time_point last_output() const {
    std::lock_guard l(m_);
    return last_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t bytes_ = 0;
  bool exited_ = false;
  Clock::time_point last_{};
};

struct Run {
  double seconds = 0;
  double cpu = 0;
  long switches = 0;  // context switches of the client
  std::size_t bytes = 0;
  double ns_per_byte() const { return bytes ? cpu * 1e9 / double(bytes) : 0; }
  double mib_s() const { return seconds > 0 ? double(bytes) / double(1 << 20) / seconds : 0; }
};

Run run_core(test::TerminalHarness& h, const std::string& file, bool pty) {
  auto page = std::make_shared<CountingPage>();
  Run r;
  const double cpu0 = self_cpu();
  const long switches0 = self_switches();
  const auto start = Clock::now();
  auto opened = pty ? h.open("bench", page) : h.open("bench", page, {}, {}, "cat " + file);
  if (!opened) {
    std::fprintf(stderr, "ssh_open: %s\n", opened.message().c_str());
    return r;
  }
  if (pty) (void)ssh_write(*h.sessions, (*opened)["sessionId"], "stty raw -echo; cat " + file + "; exit 0\n");
  if (!page->wait_exit(std::chrono::seconds(600))) std::fprintf(stderr, "core: no exit\n");
  r.cpu = self_cpu() - cpu0;
  r.switches = self_switches() - switches0;
  r.seconds = std::chrono::duration<double>(page->last_output() - start).count();
  r.bytes = page->bytes();
  return r;
}

// ssh with stdout into /dev/null and a stdin that stays open (no end of file to the remote side).
Run run_openssh(std::uint16_t port, const std::string& user, const std::string& key, const std::string& file,
                bool pty, std::size_t file_size) {
  const std::string remote = pty ? "stty raw -echo; cat " + file : "cat " + file;
  std::vector<std::string> argv = {"/usr/bin/ssh", pty ? "-tt" : "-T", "-q", "-o", "StrictHostKeyChecking=no",
                                   "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-c",
                                   "chacha20-poly1305@openssh.com", "-i", key, "-p", std::to_string(port),
                                   user + "@127.0.0.1", remote};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int in[2];
  if (::pipe(in) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(in[1]);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  ::close(in[1]);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = cpu_seconds(u);
  r.switches = u.ru_nvcsw + u.ru_nivcsw;
  r.bytes = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? file_size : 0;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A 1 GiB flood into a terminal whose page parses at `rate`: memory and the page's backlog
// sampled for a few seconds, then Ctrl+C and the time until the prompt comes back.
void run_flood(test::TerminalHarness& h, double rate) {
  auto page = std::make_shared<test::PacedPage>(rate);
  auto opened = h.open("bench", page);
  if (!opened) {
    std::fprintf(stderr, "ssh_open: %s\n", opened.message().c_str());
    return;
  }
  const std::string id = (*opened)["sessionId"];
  (void)ssh_write(*h.sessions, id, "PS1='PR''OMPT> '; stty -echo\n");
  if (!wait_until([&] { return page->seen("PROMPT> "); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "flood: no prompt\n");
    return;
  }
  (void)ssh_write(*h.sessions, id, "head -c 1073741824 /dev/zero | tr '\\0' y; echo DO''NE\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  page->reset_peaks();
  const long rss0 = rss_kib();
  long rss_peak = rss0;
  // The paced page mostly sleeps (it decodes and keeps a tail): the rest of this process is the core.
  const double cpu0 = self_cpu();
  const std::size_t parsed0 = page->parsed();
  const auto t0 = Clock::now();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss_peak = std::max(rss_peak, rss_kib());
  }
  const double held_cpu = self_cpu() - cpu0;
  const double held_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::size_t held_bytes = page->parsed() - parsed0;
  const std::size_t parsed_before = page->parsed();
  page->forget_text();
  const auto ctrl_c = Clock::now();
  (void)ssh_write(*h.sessions, id, "\x03");
  const bool back = wait_until([&] { return page->seen("PROMPT> "); }, std::chrono::seconds(30));
  const double to_prompt = std::chrono::duration<double, std::milli>(Clock::now() - ctrl_c).count();
  std::printf("flood, page parsing %.0f MiB/s: core RSS %ld -> peak %ld KiB over 3 s; page behind at most %zu KiB "
              "(%zu messages)\n",
              rate / double(1 << 20), rss0, rss_peak, page->peak_bytes() / 1024, page->peak_messages());
  std::printf("  this process (core and paced page) meanwhile: %.1f%% of a core, %.2f ns per byte parsed\n", 100.0 * held_cpu / held_s,
              held_bytes ? held_cpu * 1e9 / double(held_bytes) : 0.0);
  std::printf("  Ctrl+C to prompt: %s %.0f ms, %zu KiB parsed meanwhile (%.0f ms of parsing)\n",
              back ? "" : "NOT BACK after", to_prompt, (page->parsed() - parsed_before) / 1024,
              double(page->parsed() - parsed_before) / rate * 1000);
  ssh_close(*h.sessions, id);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  if (!test::sshd_fixture_available()) {
    std::fprintf(stderr, "needs root and openssh-server\n");
    return 1;
  }
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "all";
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
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(1);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < chunk.size(); j += 8) {
        const auto v = rng();
        std::memcpy(chunk.data() + j, &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  test::run_program({"/usr/bin/chmod", "644", file});

  test::TerminalHarness h(0);  // the runtime the program runs
  h.add_connection("bench", (*server)->port(), (*user)->name(), (*user)->password());
  const std::size_t size = mib << 20;
  std::printf("cat of %zu MiB, %d interleaved rounds, medians; client CPU per byte (user + system)\n", mib, rounds);
  if (only == "core-nopty" || only == "core-pty") {
    const bool pty = only == "core-pty";
    for (int round = 0; round < rounds; ++round) {
      const Run c = run_core(h, file, pty);
      std::printf("core, %s: %.2f ns/B (%.0f MiB/s), %.0f context switches per MiB\n", pty ? "PTY" : "no PTY",
                  c.ns_per_byte(), c.mib_s(), double(c.switches) / double(c.bytes >> 20));
    }
    return 0;
  }
  for (const bool pty : {false, true}) {
    if (only != "all" && only != (pty ? "pty" : "nopty")) continue;
    std::vector<double> ours_ns, ssh_ns, ours_rate, ssh_rate, ratio, ours_sw, ssh_sw;
    for (int round = 0; round < rounds; ++round) {
      const Run o = run_openssh((*server)->port(), (*user)->name(), key, file, pty, size);
      const Run c = run_core(h, file, pty);
      if (c.bytes < size || o.bytes < size)
        std::fprintf(stderr, "round %d: short run (core %zu, ssh %zu bytes)\n", round, c.bytes, o.bytes);
      ours_ns.push_back(c.ns_per_byte());
      ssh_ns.push_back(o.ns_per_byte());
      ours_rate.push_back(c.mib_s());
      ssh_rate.push_back(o.mib_s());
      ratio.push_back(o.ns_per_byte() > 0 ? c.ns_per_byte() / o.ns_per_byte() : 0);
      ours_sw.push_back(double(c.switches) / double(size >> 20));
      ssh_sw.push_back(double(o.switches) / double(size >> 20));
    }
    std::printf("%-7s  core %.2f ns/B (%.0f MiB/s, %.0f switches/MiB)  ssh %.2f ns/B (%.0f MiB/s, %.0f switches/MiB)"
                "  CPU ratio core/ssh %.2f\n",
                pty ? "PTY" : "no PTY", median(ours_ns), median(ours_rate), median(ours_sw), median(ssh_ns),
                median(ssh_rate), median(ssh_sw), median(ratio));
  }
  if (only == "all" || only == "flood")
    for (const double rate : {20.0, 8.0}) run_flood(h, rate * double(1 << 20));
  return 0;
}
