// SFTP transfers of this core against OpenSSH's `sftp -b` (its defaults), side by side in one run
// on the same test sshd: one 256 MiB file and a folder of 2,000 files of 4 KiB to 1 MiB (sizes
// spread evenly on a log scale), each way, once on loopback and once through a relay in this
// program that delays each direction by 10 ms. Three rounds; prints the medians and the ratio of
// throughputs (above 1: this core is faster). Needs root (test sshd and user). Not run by ctest.
//   sftp_transfer_bench [file MiB] [folder files] [loopback]   (loopback: skip the relayed cases)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "sftp/sftp_session.hpp"
#include "sftp/sftp_transfer.hpp"
#include "sftp/sftp_tree.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh_test_util.hpp"
#include "vault/app_state.hpp"

using namespace hz;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A TCP relay that delivers every byte `delay` after it arrived, in each direction.
class DelayRelay {
 public:
  // The socket is already listening when the constructor returns, so port() can be used at once.
  // The accept thread starts last, after listener_ and port_ are set.
  DelayRelay(std::uint16_t target, std::chrono::milliseconds delay) : target_(target), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutting the listener down wakes the blocked accept. The acceptor is joined before pumps_ is
  // walked, because it is the thread that appends to it. The pump threads end only as their
  // connections close, so clients have to be gone by then or the joins wait.
  ~DelayRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : pumps_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // One direction of one connection, shared by a reading and a writing thread; m guards both q and
  // closed. The queue has no size limit, so the relay adds delay without adding a window of its
  // own.
  struct Pipe {
    std::mutex m;
    std::condition_variable cv;
    // Each chunk is stored with the time it is due. A single reader stamps them from a steady
    // clock, so the front is always the earliest.
    std::deque<std::pair<Clock::time_point, std::string>> q;
    bool closed = false;
  };

  void accept_loop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target_);
      // When the server cannot be reached, only this client is dropped and the relay goes on
      // accepting.
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // Without this, Nagle's algorithm could hold back small packets and add waits on top of the
      // set delay.
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto up = std::make_shared<Pipe>(), down = std::make_shared<Pipe>();
      // Four threads share the two sockets, and the last one to finish closes both. Closing
      // earlier would let the kernel reuse a descriptor number that another thread is still using.
      auto alive = std::make_shared<std::atomic<int>>(4);
      auto done = [client, server, alive] {
        if (--*alive == 0) {
          ::close(client);
          ::close(server);
        }
      };
      // The lambdas hold copies of the shared pointers, so a Pipe lives as long as either of its
      // threads.
      pumps_.emplace_back([=, this] { read_into(client, up, server); done(); });
      pumps_.emplace_back([=, this] { write_from(up, server, client); done(); });
      pumps_.emplace_back([=, this] { read_into(server, down, client); done(); });
      pumps_.emplace_back([=, this] { write_from(down, client, server); done(); });
    }
  }
  void read_into(int from, const std::shared_ptr<Pipe>& p, int) {
    std::string buf(256 * 1024, '\0');
    for (;;) {
      const ssize_t n = ::read(from, buf.data(), buf.size());
      std::lock_guard<std::mutex> l(p->m);
      // End of stream and a read error are treated alike: the pipe is marked closed, and what is
      // already queued still gets delivered.
      if (n <= 0) {
        p->closed = true;
        p->cv.notify_all();
        return;
      }
      p->q.emplace_back(Clock::now() + delay_, buf.substr(0, static_cast<std::size_t>(n)));
      p->cv.notify_all();
    }
  }
  void write_from(const std::shared_ptr<Pipe>& p, int to, int from) {
    for (;;) {
      std::unique_lock<std::mutex> l(p->m);
      // A closed pipe that still holds chunks also passes this wait, so the queue is emptied
      // before the end is passed on.
      p->cv.wait(l, [&] { return !p->q.empty() || p->closed; });
      // Empty here means closed. Only the sending half is shut, so the peer sees the end of this
      // stream while the other direction can still carry data.
      if (p->q.empty()) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      const auto due = p->q.front().first;
      // The lock is released while waiting, and a new arrival may wake the thread early, hence the
      // fresh check. Delays do not add up: with 10 ms, chunks read at 0 and 4 ms leave at 10 and
      // 14 ms.
      if (Clock::now() < due) {
        p->cv.wait_until(l, due);
        continue;
      }
      std::string chunk = std::move(p->q.front().second);
      p->q.pop_front();
      // send can block when the receiver is slow; the reader has to be able to queue more in the
      // meantime.
      l.unlock();
      std::size_t off = 0;
      while (off < chunk.size()) {
        // send may take only part of the chunk, so off keeps the progress. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE that would end the program.
        const ssize_t n = ::send(to, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
        // The other end is gone. Shutting the source socket wakes the thread blocked reading from
        // it, so that one ends as well.
        if (n <= 0) {
          ::shutdown(from, SHUT_RDWR);
          return;
        }
        off += static_cast<std::size_t>(n);
      }
    }
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

// Writes in blocks of 32,768 words of 8 bytes, 256 KiB, and trims the last: 300 KiB goes out as
// 256 and 44. Random content leaves compression nothing to gain. A size of 0 leaves an empty file.
void write_random(const fs::path& p, std::uint64_t size, std::mt19937_64& rng) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 15);
  while (size > 0) {
    for (auto& w : block) w = rng();
    const auto n = std::min<std::uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// Takes the progress messages as a page would, so that back-pressure never holds a transfer.
struct DrainedChannel {
  std::shared_ptr<MemoryChannel> ch = std::make_shared<MemoryChannel>();
  std::atomic<bool> stop{false};
  // The thread starts as soon as this member is initialised, so ch and stop have to be declared
  // before it.
  std::thread t{[this] {
    while (!stop) {
      (void)ch->take();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }};
  ~DrainedChannel() {
    stop = true;
    t.join();
  }
};

struct Core {
  Runtime rt{4, 8};
  AppState state;
  SftpSessions sessions;
  test::TempDir dir{"hz-bench-known"};
  KnownHostKeys known{dir.path() / "known.json"};

  Core(const std::string& user, const std::string& password, std::uint16_t direct, std::uint16_t relayed) {
    auto l = state.lock();
    **l = UnlockedVault{};
    // Both entries use the same account and differ only in port, so choosing an id is choosing the
    // path, straight or through the relay.
    for (auto [id, port] : {std::pair{"direct", direct}, std::pair{"relayed", relayed}}) {
      Connection c;
      c.id = id;
      c.host = "127.0.0.1";
      c.port = port;
      c.username = user;
      c.password = SecretString(password);
      (**l)->payload.connections.push_back(std::move(c));
    }
  }

  enum class Op { download, upload, download_dir, upload_dir };
  // Seconds from sftp_open to the end of the transfer; negative on failure.
  double run(const std::string& connection, Op op, const std::string& remote, const std::string& local) {
    // The clock covers connecting, logging in and closing as well as the transfer, to match
    // run_openssh, which times a whole sftp process.
    const auto start = Clock::now();
    auto opened = test::run_on_strand(rt, sftp_open(rt, state, sessions, SftpOpenOptions{connection}, &known));
    if (!opened) {
      std::fprintf(stderr, "sftp_open: %s\n", opened.message().c_str());
      return -1;
    }
    const std::string id = (*opened)["sessionId"];
    DrainedChannel progress;
    std::string failure;
    // The argument order changes with the direction: downloads take the remote path first, uploads
    // the local one. Both are strings, so a swap would still compile.
    switch (op) {
      case Op::download: {
        auto r = test::run_on_strand(rt, sftp_download(rt, sessions, id, remote, local, progress.ch));
        if (!r) failure = r.message();
        break;
      }
      case Op::upload: {
        auto r = test::run_on_strand(rt, sftp_upload(rt, sessions, id, local, remote, progress.ch));
        if (!r) failure = r.message();
        break;
      }
      case Op::download_dir: {
        auto r = test::run_on_strand(rt, sftp_download_dir(rt, sessions, id, remote, local, progress.ch));
        if (!r) failure = r.message();
        break;
      }
      case Op::upload_dir: {
        auto r = test::run_on_strand(rt, sftp_upload_dir(rt, sessions, id, local, remote, progress.ch));
        if (!r) failure = r.message();
        break;
      }
    }
    // Closed before the result is looked at, so a failed transfer does not leave its session open.
    sftp_close(sessions, id);
    if (!failure.empty()) {
      std::fprintf(stderr, "transfer: %s\n", failure.c_str());
      return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// Runs one batch command and returns its seconds, or -1. sftp -b stops at a failed command and
// exits non-zero, so the exit code covers the transfer too. The batch file goes beside the key and
// is overwritten by each run.
double run_openssh(std::uint16_t port, const std::string& user, const std::string& key, const std::string& batch) {
  const fs::path file = fs::path(key).parent_path() / "batch";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // sftp reads it.
  std::ofstream(file) << batch << "\n";
  const auto start = Clock::now();
  // BatchMode makes ssh fail instead of prompting, and the host key options keep it from asking
  // about the test server's new key. OpenSSH logs in with the key here, while Core uses the
  // password.
  const int rc = test::run_program({"/usr/bin/sftp", "-q", "-b", file.string(), "-P", std::to_string(port), "-i", key,
                                    "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                    "BatchMode=yes", user + "@127.0.0.1"});
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "sftp -b failed (%d): %s\n", rc, batch.c_str());
    return -1;
  }
  return s;
}

// Sorts its own copy and needs at least one value. Three rounds give index 1, the middle one.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!test::sshd_fixture_available() || !fs::exists("/usr/bin/sftp")) {
    std::fprintf(stderr, "needs root, openssh-server and openssh-client\n");
    return 1;
  }
  const std::uint64_t file_mib = argc > 1 ? std::stoull(argv[1]) : 256;
  const int folder_files = argc > 2 ? std::stoi(argv[2]) : 2000;
  // The word is read only as the third argument, so the file size and the file count have to be
  // given before it.
  const bool loopback_only = argc > 3 && std::string(argv[3]) == "loopback";
  auto user = test::TestUser::create("hzb");
  auto server = test::SshdServer::start();
  if (!user || !server) {
    std::fprintf(stderr, "fixture failed\n");
    return 1;
  }
  const std::string name = (*user)->name();
  const fs::path home = (*user)->home();
  test::TempDir keys("hz-bench-key");
  const std::string key = (keys.path() / "id").string();
  test::make_key_pair(key, "ed25519", "");
  (void)(*server)->authorize_key(name, test::read_text(key + ".pub"));

  // Sources: the big file and the folder, on both sides.
  test::TempDir local("hz-bench-local");
  // Fixed seeds give the same data and sizes in every run of the program, so figures from separate
  // runs compare.
  std::mt19937_64 rng(42);
  write_random(home / "big.bin", file_mib << 20, rng);
  write_random(local.path() / "big.bin", file_mib << 20, rng);
  std::uint64_t folder_bytes = 0;
  for (const fs::path& root : {home / "folder", local.path() / "folder"}) {
    fs::create_directories(root);
    // Seeded afresh for each root, so both folders get the same list of sizes although their
    // contents differ. That is why one byte total serves downloads and uploads.
    std::mt19937_64 sizes(7);
    for (int i = 0; i < folder_files; ++i) {
      // 4 KiB to 1 MiB, even on a log scale.
      const double e = 12.0 + 8.0 * std::uniform_real_distribution<double>(0, 1)(sizes);
      const auto size = static_cast<std::uint64_t>(std::pow(2.0, e));
      // Counted for one root only; adding both would double the throughput reported for the
      // folder.
      if (root == home / "folder") folder_bytes += size;
      write_random(root / ("f" + std::to_string(i)), size, rng);
    }
  }
  // The files were created by root; the test user has to own its home to read the sources and to
  // write the uploads. The colon after the name sets the user's login group as well.
  test::run_program({"/bin/chown", "-R", name + ":", home.string()});
  test::run_program({"/bin/chmod", "-R", "a+rwX", local.path().string()});

  // 10 ms each way makes the 20 ms round trip in the printed label. The relay is declared before
  // core and so destroyed after it: its destructor waits for connections to end, which core may
  // still hold.
  DelayRelay relay((*server)->port(), std::chrono::milliseconds(10));
  Core core(name, (*user)->password(), (*server)->port(), relay.port());
  const double file_size = static_cast<double>(file_mib << 20), folder_size = static_cast<double>(folder_bytes);
  std::printf("file %llu MiB, folder %d files %.0f MiB\n", static_cast<unsigned long long>(file_mib), folder_files,
              folder_size / (1 << 20));

  struct Case {
    const char* name;
    Core::Op op;
    double bytes;
  };
  const Case cases[] = {{"download file", Core::Op::download, file_size},
                        {"upload file", Core::Op::upload, file_size},
                        {"download folder", Core::Op::download_dir, folder_size},
                        {"upload folder", Core::Op::upload_dir, folder_size}};
  for (const bool relayed : {false, true}) {
    // The relayed pass comes last, so leaving the loop here skips nothing else.
    if (relayed && loopback_only) break;
    const std::uint16_t port = relayed ? relay.port() : (*server)->port();
    const char* connection = relayed ? "relayed" : "direct";
    for (const auto& c : cases) {
      std::vector<double> ours, theirs;
      for (int round = 0; round < 3; ++round) {
        // Fresh destinations each time, removed before the next run.
        const fs::path down_ours = local.path() / "down-ours", down_theirs = local.path() / "down-theirs";
        const std::string up_ours = (home / "up-ours").string(), up_theirs = (home / "up-theirs").string();
        // A leftover folder would change the work as well as the timing: OpenSSH's recursive copy
        // puts the source inside a destination that already exists. Paths that do not exist are no
        // error here.
        for (const auto& p : {down_ours.string(), down_theirs.string(), up_ours, up_theirs}) fs::remove_all(p);
        double o = -1, t = -1;
        switch (c.op) {
          case Core::Op::download:
            t = run_openssh(port, name, key, "get " + (home / "big.bin").string() + " " + down_theirs.string());
            o = core.run(connection, c.op, (home / "big.bin").string(), down_ours.string());
            break;
          case Core::Op::upload:
            t = run_openssh(port, name, key, "put " + (local.path() / "big.bin").string() + " " + up_theirs);
            // Core::run takes the remote path before the local one in both directions, so for
            // uploads the destination comes first.
            o = core.run(connection, c.op, up_ours, (local.path() / "big.bin").string());
            break;
          case Core::Op::download_dir:
            t = run_openssh(port, name, key, "get -r " + (home / "folder").string() + " " + down_theirs.string());
            o = core.run(connection, c.op, (home / "folder").string(), down_ours.string());
            break;
          case Core::Op::upload_dir:
            t = run_openssh(port, name, key, "put -r " + (local.path() / "folder").string() + " " + up_theirs);
            o = core.run(connection, c.op, up_ours, (local.path() / "folder").string());
            break;
        }
        // One failed run ends the whole benchmark, so a median never rests on fewer than three
        // rounds.
        if (o < 0 || t < 0) return 1;
        ours.push_back(o);
        theirs.push_back(t);
      }
      // Both sides move the same number of bytes, so the ratio of throughputs is the inverse ratio
      // of times: 4 s for OpenSSH against 2 s for the core prints 2.00. For 256 MiB that is 64
      // against 128 MiB/s.
      const double mo = median(ours), mt = median(theirs);
      std::printf("%-9s %-16s openssh %7.2f s (%6.1f MiB/s)  core %7.2f s (%6.1f MiB/s)  ratio %.2f\n",
                  relayed ? "20ms-rtt" : "loopback", c.name, mt, c.bytes / mt / (1 << 20), mo,
                  c.bytes / mo / (1 << 20), mt / mo);
      // A case can take long, and output sent to a pipe or file is buffered; flushing shows each
      // line as soon as it is ready.
      std::fflush(stdout);
    }
  }
  return 0;
}
