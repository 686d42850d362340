// File and folder transfers against a real sshd (as an unprivileged user) and the scripted
// responder: byte equality at the sizes that matter, progress messages, failures that leave the
// previous local file, and folder walks.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "sftp/sftp_transfer.hpp"
#include "sftp/sftp_tree.hpp"
#include "sftp_harness.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

// Streams the file through one digest in 1 MiB blocks, so the 256 MiB case is not held in memory.
// A path that cannot be opened skips the loop and yields the digest of empty input, not an error.
std::string sha256_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes still count.
    // Hashing gcount() bytes rather than the buffer size keeps leftovers of the previous block out
    // of the digest.
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // Two hex digits plus the terminator snprintf writes; the 32 digest bytes become 64
    // characters.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

// The same size and seed give the same bytes, so a failing run can be repeated. Missing parent
// folders are created first, and size 0 still leaves an empty file because opening the stream
// creates it.
void write_random(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 16);
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& w : block) w = rng();
    // A block is 65536 words of 8 bytes, 512 KiB, and the last write is cut to what is left: for
    // 65537 bytes one block is generated and only its first 65537 bytes go out.
    const auto n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Tests that reuse a channel count on take() handing over only what arrived since the previous
// call. Text that is not valid JSON throws out of parse() and so fails the test.
std::vector<nlohmann::json> messages(MemoryChannel& ch) {
  std::vector<nlohmann::json> out;
  for (auto& t : ch.take()) out.push_back(nlohmann::json::parse(t));
  return out;
}

// Each test gets a fresh harness, which holds the runtime, the session table, the server and its
// user. A test first starts a server, plain or scripted, then opens a session id, and passes that
// id to the helpers, which block until the transfer has ended.
class SftpTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies may assume that the
    // fixture is available.
    if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
  }
  // Takes the place of h_.start(): sshd still runs, but its sftp subsystem is the scripted
  // responder with the given quirks.
  bool start_responder(const std::string& quirks) {
    test::SshdOptions o;
    o.sftp_subsystem = test::responder_command(quirks);
    return h_.start(o);
  }
  Status download(const std::string& id, const std::string& remote, const fs::path& local,
                  const std::shared_ptr<MemoryChannel>& ch) {
    return test::run_on_strand(h_.rt, sftp_download(h_.rt, h_.sessions, id, remote, local.string(), ch));
  }
  Status upload(const std::string& id, const fs::path& local, const std::string& remote,
                const std::shared_ptr<MemoryChannel>& ch) {
    return test::run_on_strand(h_.rt, sftp_upload(h_.rt, h_.sessions, id, local.string(), remote, ch));
  }
  // The result is the number of files sent, folders not counted. An empty clock is passed on when
  // the test gives none; tests that pin the chunk messages supply their own.
  Result<std::uint32_t> upload_dir(const std::string& id, const fs::path& local, const std::string& remote,
                                   const std::shared_ptr<MemoryChannel>& ch, ProgressReporter::Clock clock = {}) {
    return test::run_on_strand(
        h_.rt, sftp_upload_dir(h_.rt, h_.sessions, id, local.string(), remote, ch, std::move(clock)));
  }
  Result<std::uint32_t> download_dir(const std::string& id, const std::string& remote, const fs::path& local,
                                     const std::shared_ptr<MemoryChannel>& ch, ProgressReporter::Clock clock = {}) {
    return test::run_on_strand(
        h_.rt, sftp_download_dir(h_.rt, h_.sessions, id, remote, local.string(), ch, std::move(clock)));
  }

  // Uploads, downloads back, and compares digests at each size.
  void round_trips(const std::vector<std::uint64_t>& sizes) {
    // Needs a server that is already running, so callers start one first. The one session then
    // serves all the sizes in turn.
    const std::string id = h_.open_id();
    test::TempDir local("hz-sftp-local");
    for (const auto size : sizes) {
      SCOPED_TRACE(size);
      const fs::path src = local.path() / ("src-" + std::to_string(size));
      const fs::path back = local.path() / ("back-" + std::to_string(size));
      // A seed tied to the size gives each size its own content.
      write_random(src, size, size + 1);
      const std::string remote = h_.at_home("up-" + std::to_string(size));
      auto ch = std::make_shared<MemoryChannel>();
      auto up = upload(id, src, remote, ch);
      ASSERT_TRUE(up.ok()) << up.message();
      // The remote path is read directly through the local file system, since the server runs on
      // this machine. This checks the upload by itself, before the download could hide a fault in
      // it.
      EXPECT_EQ(fs::file_size(remote), size);
      EXPECT_EQ(sha256_of(remote), sha256_of(src));
      auto down = download(id, remote, back, ch);
      ASSERT_TRUE(down.ok()) << down.message();
      EXPECT_EQ(sha256_of(back), sha256_of(src));
      EXPECT_EQ(fs::file_size(back), size);
      // The download collects its bytes in a ".part" file beside the destination; after a success
      // only the final name may remain.
      EXPECT_FALSE(fs::exists(back.string() + ".part"));
      // Each size leaves three copies, 768 MiB for the largest one, so they go before the next
      // size starts.
      fs::remove(remote);
      fs::remove(back);
      fs::remove(src);
    }
  }
  test::SftpHarness h_;
};

// Nothing, a single byte, one byte either side of 64 KiB and 64 KiB itself, then 10 MiB and 256
// MiB for transfers that need many requests.
const std::vector<std::uint64_t> kSizes = {0, 1, 65535, 65536, 65537, 10u << 20, 256u << 20};

TEST_F(SftpTransferTest, FilesSurviveTheRoundTripAtEverySize) {
  ASSERT_TRUE(h_.start());
  round_trips(kSizes);
}

// Short answers must be followed by requests for the rest: at 32768 bytes per read, the 65537-byte
// file takes at least three, 32768 + 32768 + 1.
TEST_F(SftpTransferTest, FilesSurviveTheRoundTripWithAServerThatAnswers32KiBPerRead) {
  ASSERT_TRUE(start_responder("--max-read=32768"));
  round_trips(kSizes);
}

TEST(TransferProgressText, KeysInOrderAndAbsentOnesLeftOut) {
  EXPECT_EQ(transfer_progress_json({5, 10, {}, {}, {}}), R"({"transferred":5,"total":10})");
  EXPECT_EQ(transfer_progress_json({1, 2, "a/b", 3, 4}),
            R"({"transferred":1,"total":2,"file":"a/b","filesDone":3,"filesTotal":4})");
  // A zero count is a value and is written out; only an unset field drops its key. The file name
  // can be absent while the counts are present.
  EXPECT_EQ(transfer_progress_json({0, 0, {}, 0, 0}), R"({"transferred":0,"total":0,"filesDone":0,"filesTotal":0})");
}

// The step is a hundredth of the total, rounded down, with a floor of 262144. 26214400 / 100 is
// exactly the floor, 26214500 / 100 gives 262145, and 1073741824 / 100 drops its fraction to give
// 10737418. An unknown total of 0 falls back to the floor.
TEST(TransferProgressText, ReportStep) {
  struct Case {
    std::uint64_t total, step;
  };
  for (const auto& c : std::vector<Case>{{0, 262144}, {262144, 262144}, {26214400, 262144}, {26214500, 262145},
                                         {1073741824, 10737418}})
    EXPECT_EQ(report_step(c.total), c.step) << c.total;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_of(const std::vector<nlohmann::json>& ms) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& m : ms) {
    // A single-file message holds just the two byte counts, so a stray folder key shows up here.
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(m.size(), 2u) << m.dump();
    out.emplace_back(m["transferred"], m["total"]);
  }
  return out;
}

TEST_F(SftpTransferTest, SingleFileProgressTables) {
  ASSERT_TRUE(h_.start());
  h_.write_file(h_.user->home() / "empty", "");
  write_random(h_.user->home() / "quarter", 262144, 3);
  // The files were written by the test process, which runs as root. The server works as the
  // unprivileged user, who must be able to read them and to create the uploads in this home.
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  using P = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  {
    auto ch = std::make_shared<MemoryChannel>();
    ASSERT_TRUE(download(id, h_.at_home("empty"), local.path() / "empty", ch).ok());
    // An opening and a closing message are sent even when there are no bytes to move, so an empty
    // file gives the same pair twice.
    EXPECT_EQ(pairs_of(messages(*ch)), (P{{0, 0}, {0, 0}}));
    EXPECT_TRUE(fs::exists(local.path() / "empty"));
    EXPECT_EQ(fs::file_size(local.path() / "empty"), 0u);
    ASSERT_TRUE(upload(id, local.path() / "empty", h_.at_home("empty-up"), ch).ok());
    EXPECT_EQ(pairs_of(messages(*ch)), (P{{0, 0}, {0, 0}}));
  }
  {
    auto ch = std::make_shared<MemoryChannel>();
    ASSERT_TRUE(download(id, h_.at_home("quarter"), local.path() / "quarter", ch).ok());
    // 262144 appears twice: once because the bytes reached the 262144 step, once as the closing
    // message, which is sent even if it repeats the last count.
    EXPECT_EQ(pairs_of(messages(*ch)), (P{{0, 262144}, {262144, 262144}, {262144, 262144}}));
    ASSERT_TRUE(upload(id, local.path() / "quarter", h_.at_home("quarter-up"), ch).ok());
    EXPECT_EQ(pairs_of(messages(*ch)), (P{{0, 262144}, {262144, 262144}, {262144, 262144}}));
  }
}

TEST_F(SftpTransferTest, UnknownSizeReportsEvery256KiBAgainstATotalOfZero) {
  ASSERT_TRUE(start_responder("--no-attrs"));
  write_random(h_.user->home() / "f", 600 * 1024, 4);
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  auto ch = std::make_shared<MemoryChannel>();
  ASSERT_TRUE(download(id, h_.at_home("f"), local.path() / "f", ch).ok());
  using P = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // 600 KiB is 614400 bytes: the steps fall at 262144 and 524288, and the closing message carries
  // the remaining 90112. The total stays 0 to the end, so a reader of these messages cannot take
  // transferred == total as the sign of completion.
  EXPECT_EQ(pairs_of(messages(*ch)), (P{{0, 0}, {262144, 0}, {524288, 0}, {614400, 0}}));
  EXPECT_EQ(sha256_of(local.path() / "f"), sha256_of(h_.user->home() / "f"));
}

TEST_F(SftpTransferTest, FailuresBeforeBothFilesAreOpenSendNothing) {
  ASSERT_TRUE(h_.start());
  h_.write_file(h_.user->home() / "f", "remote");
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  // One channel serves all the failing calls, so the single check at the end covers each of them.
  auto ch = std::make_shared<MemoryChannel>();
  h_.write_file(local.path() / "kept", "old");

  auto missing = download(id, h_.at_home("missing"), local.path() / "kept", ch);
  EXPECT_EQ(missing.message(), "Ouverture du fichier distant impossible : fichier ou dossier inexistant (No such file)");
  EXPECT_EQ(test::read_text((local.path() / "kept").string()), "old");
  // A single-file download does not create missing local folders, unlike a folder download.
  auto no_parent = download(id, h_.at_home("f"), local.path() / "no" / "f", ch);
  EXPECT_EQ(no_parent.message(), "Écriture locale impossible : No such file or directory");
  auto no_local = upload(id, local.path() / "absent", h_.at_home("x"), ch);
  EXPECT_EQ(no_local.message(), "Lecture locale impossible : No such file or directory");
  // The local file is opened before the remote one is created, so a missing source leaves no empty
  // file on the server.
  EXPECT_FALSE(fs::exists(h_.user->home() / "x"));
  auto no_remote_dir = upload(id, local.path() / "kept", h_.at_home("no/x"), ch);
  // rfind with position 0 can only match at the start, which makes this a prefix test. The
  // server's own wording after the prefix is left open.
  EXPECT_EQ(no_remote_dir.message().rfind("Création du fichier distant impossible : ", 0), 0u);
  auto unknown = download("nope", h_.at_home("f"), local.path() / "g", ch);
  EXPECT_EQ(unknown.message(), "session SFTP inconnue");
  EXPECT_TRUE(ch->take().empty());
}

TEST_F(SftpTransferTest, ADownloadCutHalfwayLeavesThePreviousFileAndNoPart) {
  // The delay stretches the 8 MiB transfer so that the kill below lands while it is still running.
  ASSERT_TRUE(start_responder("--delay-ms=5"));
  write_random(h_.user->home() / "big", 8u << 20, 5);
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  const fs::path dest = local.path() / "big";
  h_.write_file(dest, "the previous content");
  auto ch = std::make_shared<MemoryChannel>();
  // Started without waiting, so this thread can watch the progress and stop the server;
  // running.get() collects the result later.
  auto running = test::start_on_strand(h_.rt, sftp_download(h_.rt, h_.sessions, id, h_.at_home("big"), dest.string(), ch));
  // Once bytes flow, the server goes.
  std::vector<nlohmann::json> seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    for (auto& m : messages(*ch)) seen.push_back(m);
    // The opening message reports 0 bytes, so its arrival is not enough: the loop waits for a
    // count above 0, or gives up after 20 seconds.
    if (!seen.empty() && seen.back()["transferred"].get<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(fs::exists(dest.string() + ".part"));
  for (pid_t p : h_.server->connection_pids()) ::kill(p, SIGKILL);
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("Téléchargement interrompu : ", 0), 0u) << r.message();
  // The destination is replaced only once the download is complete, so a cut transfer leaves the
  // old content as it was and removes its partial file.
  EXPECT_EQ(test::read_text(dest.string()), "the previous content");
  EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(SftpTransferTest, ClosingTheSessionLetsARunningTransferFinish) {
  ASSERT_TRUE(start_responder("--delay-ms=2"));
  write_random(h_.user->home() / "f", 4u << 20, 6);
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  auto ch = std::make_shared<MemoryChannel>();
  auto running =
      test::start_on_strand(h_.rt, sftp_download(h_.rt, h_.sessions, id, h_.at_home("f"), (local.path() / "f").string(), ch));
  // Gives the transfer time to look up its session. If the table were emptied first, the id would
  // be unknown and the download would fail instead of running on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Empties the table under a running transfer, which must therefore keep what it needs of the
  // session alive by itself.
  close_all_sftp_sessions(h_.sessions);
  auto r = running.get();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(sha256_of(local.path() / "f"), sha256_of(h_.user->home() / "f"));
  const auto ms = messages(*ch);
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms.back()["transferred"], 4u << 20);
}

// A tree with a subfolder x holding y.txt, and z.txt. A directory's files come as its listing is
// read and its subfolders after them: z.txt, then x/y.txt.
void make_small_tree(const fs::path& root) {
  fs::create_directories(root / "x");
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // walk reads its size. 3 bytes here and 4 in z.txt make the total of 7 seen in the folder
  // messages.
  std::ofstream(root / "x" / "y.txt") << "why";
  std::ofstream(root / "z.txt") << "zed!";
}

TEST(TransferWalk, LocalTreeOrderSkipsLinksAndSpecialFiles) {
  test::TempDir dir("hz-walk");
  const fs::path root = dir.path() / "root";
  make_small_tree(root);
  std::ofstream(root / "B") << "b";
  std::ofstream(root / "a") << "a";
  std::ofstream(root / "C") << "c";
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "z.txt", root / "link");
  // Following this link would list y.txt a second time, under dirlink.
  fs::create_directory_symlink(root / "x", root / "dirlink");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  auto plan = walk_local_tree(root.string(), "/r/");
  ASSERT_TRUE(plan.ok()) << plan.message();
  // The root is kept as given, and its trailing slash is not doubled when names are joined to it.
  // Parents come before their children, so the folders can be created in list order.
  EXPECT_EQ(plan->dirs, (std::vector<std::string>{"/r/", "/r/empty", "/r/x"}));
  std::vector<std::string> rels, remotes;
  for (const auto& f : plan->files) {
    rels.push_back(f.rel);
    remotes.push_back(f.destination);
  }
  // Names sort by byte value, which puts capitals before "a". The two links and the fifo are left
  // out without making the walk fail.
  EXPECT_EQ(rels, (std::vector<std::string>{"B", "C", "a", "z.txt", "x/y.txt"}));
  EXPECT_EQ(remotes.back(), "/r/x/y.txt");
  EXPECT_EQ(plan->files[3].size, 4u);
  auto file_root = walk_local_tree((root / "z.txt").string(), "/r");
  ASSERT_FALSE(file_root.ok());
  EXPECT_EQ(file_root.message(), "Lecture du dossier local impossible : Not a directory");
}

TEST_F(SftpTransferTest, FolderMessagesWithAStoppedClock) {
  ASSERT_TRUE(h_.start());
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  make_small_tree(local.path() / "src");
  // Time that stands still holds back the messages sent per chunk. The opening message, one at the
  // start of each file and the closing one do not depend on it, which makes the list exact.
  const auto stopped = [] { return std::chrono::steady_clock::time_point{} + std::chrono::hours(1); };
  auto ch = std::make_shared<MemoryChannel>();
  auto n = upload_dir(id, local.path() / "src", h_.at_home("dst"), ch, stopped);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 2u);
  std::vector<std::string> texts = ch->take();
  // "transferred" runs over the whole folder: x/y.txt starts at 4, the size of z.txt. The closing
  // message still names the last file.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"transferred":0,"total":7,"filesDone":0,"filesTotal":2})",
                       R"({"transferred":0,"total":7,"file":"z.txt","filesDone":0,"filesTotal":2})",
                       R"({"transferred":4,"total":7,"file":"x/y.txt","filesDone":1,"filesTotal":2})",
                       R"({"transferred":7,"total":7,"file":"x/y.txt","filesDone":2,"filesTotal":2})",
                   }));
  EXPECT_EQ(test::read_text(h_.at_home("dst/x/y.txt")), "why");
  EXPECT_EQ(test::read_text(h_.at_home("dst/z.txt")), "zed!");

  // Back down into a folder that does not exist yet; a clock that moves on 1 s per reading lets
  // every chunk report too.
  std::chrono::steady_clock::time_point t{};
  // The reference lets each copy of the clock advance the same t, which outlives the transfer
  // because download_dir blocks until it is done.
  const auto moving = [&t] { return t += std::chrono::seconds(1); };
  // Neither "back" nor "deep" exists: a folder download creates the missing local parents too.
  auto n2 = download_dir(id, h_.at_home("dst"), local.path() / "back" / "deep", ch, moving);
  ASSERT_TRUE(n2.ok()) << n2.message();
  EXPECT_EQ(*n2, 2u);
  // The chunk messages repeat the file name with the new byte count but the old filesDone. The
  // count goes up only with the next file's first message or the closing one, so 4 bytes show
  // first with 0 files done, then with 1.
  EXPECT_EQ(ch->take(), (std::vector<std::string>{
                            R"({"transferred":0,"total":7,"filesDone":0,"filesTotal":2})",
                            R"({"transferred":0,"total":7,"file":"z.txt","filesDone":0,"filesTotal":2})",
                            R"({"transferred":4,"total":7,"file":"z.txt","filesDone":0,"filesTotal":2})",
                            R"({"transferred":4,"total":7,"file":"x/y.txt","filesDone":1,"filesTotal":2})",
                            R"({"transferred":7,"total":7,"file":"x/y.txt","filesDone":1,"filesTotal":2})",
                            R"({"transferred":7,"total":7,"file":"x/y.txt","filesDone":2,"filesTotal":2})",
                        }));
  EXPECT_EQ(test::read_text((local.path() / "back/deep/x/y.txt").string()), "why");
  EXPECT_EQ(test::read_text((local.path() / "back/deep/z.txt").string()), "zed!");
}

TEST_F(SftpTransferTest, EmptyFoldersAndFoldersInTheWay) {
  ASSERT_TRUE(h_.start());
  h_.write_file(h_.user->home() / "plain", "file");
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  fs::create_directories(local.path() / "empty" / "only" / "dirs");
  auto ch = std::make_shared<MemoryChannel>();
  auto n = upload_dir(id, local.path() / "empty", h_.at_home("e"), ch);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(fs::is_directory(h_.user->home() / "e" / "only" / "dirs"));
  // Opening and closing messages are equal here because there is nothing to count, and no file key
  // appears as no file was started.
  EXPECT_EQ(ch->take(), (std::vector<std::string>(2, R"({"transferred":0,"total":0,"filesDone":0,"filesTotal":0})")));

  auto in_the_way = upload_dir(id, local.path() / "empty", h_.at_home("plain"), ch);
  EXPECT_EQ(in_the_way.message(), "« " + h_.at_home("plain") + " » existe côté serveur et n'est pas un dossier");
  // Only the last component of the remote folder is created, so a missing parent is an error and
  // not a path to fill in.
  auto no_parent = upload_dir(id, local.path() / "empty", h_.at_home("no/where"), ch);
  EXPECT_EQ(no_parent.message().rfind("Création du dossier distant impossible : ", 0), 0u) << no_parent.message();
  auto file_root = download_dir(id, h_.at_home("plain"), local.path() / "d", ch);
  EXPECT_EQ(file_root.message().rfind("Lecture du dossier distant impossible : ", 0), 0u) << file_root.message();
  // The remote listing comes before any local folder is made, so a bad remote root leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(local.path() / "d"));
}

TEST_F(SftpTransferTest, AFolderUploadRefusedAtTheSecondFileKeepsTheFirstWholeAndTheSessionServing) {
  ASSERT_TRUE(h_.start());
  fs::create_directories(h_.user->home() / "dst" / "b");  // a folder where the second file goes
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  // The first letter is the seed (97, 98, 99), so the three files differ and a mix-up between them
  // would change a digest.
  for (const char* name : {"a", "b", "c"}) write_random(local.path() / "src" / name, 200000, name[0]);
  auto ch = std::make_shared<MemoryChannel>();
  auto n = upload_dir(id, local.path() / "src", h_.at_home("dst"), ch);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.message().rfind("Création du fichier distant impossible : ", 0), 0u) << n.message();
  // Files go in name order: "a" is finished before "b" is refused, and it stays. The upload stops
  // there, so "c" must not appear.
  EXPECT_EQ(sha256_of(h_.user->home() / "dst" / "a"), sha256_of(local.path() / "src" / "a"));
  EXPECT_FALSE(fs::exists(h_.user->home() / "dst" / "c"));

  fs::remove(h_.user->home() / "dst" / "b");
  // Uses the same session id, which shows that the refusal left the session usable. The "a"
  // already on the server is overwritten and counted again, hence 3.
  auto again = upload_dir(id, local.path() / "src", h_.at_home("dst"), ch);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, 3u);
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(sha256_of(h_.user->home() / "dst" / name), sha256_of(local.path() / "src" / name));
}

TEST_F(SftpTransferTest, AFifoInAnUploadedFolderIsSkipped) {
  ASSERT_TRUE(h_.start());
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  make_small_tree(local.path() / "src");
  // Opening a fifo for reading blocks until a writer appears, so an upload that tried it would
  // hang rather than fail.
  ASSERT_EQ(::mkfifo((local.path() / "src" / "pipe").c_str(), 0644), 0);
  auto ch = std::make_shared<MemoryChannel>();
  auto n = upload_dir(id, local.path() / "src", h_.at_home("dst"), ch);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 2u);
  EXPECT_FALSE(fs::exists(h_.user->home() / "dst" / "pipe"));
}

TEST_F(SftpTransferTest, FolderDownloadSkipsNamesThatCouldLeaveTheFolderAndLinks) {
  ASSERT_TRUE(h_.start());
  const fs::path r = h_.user->home() / "r";
  h_.write_file(r / "ok.txt", "ok");
  // Both characters are legal in a name on this server, but on Windows a backslash separates
  // folders and a colon can mark a drive.
  h_.write_file(r / "back\\slash", "x");
  h_.write_file(r / "co:lon", "x");
  // Following this link would copy a folder that lies outside r.
  fs::create_directory_symlink("/etc", r / "etc-link");
  fs::create_symlink(r / "ok.txt", r / "file-link");
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  // The target folder already exists: a download merges into it, replacing files of the same name
  // and leaving the others.
  h_.write_file(local.path() / "d" / "other", "left alone");
  h_.write_file(local.path() / "d" / "ok.txt", "overwritten");
  auto ch = std::make_shared<MemoryChannel>();
  auto n = download_dir(id, r.string(), local.path() / "d", ch);
  ASSERT_TRUE(n.ok()) << n.message();
  // Skipped entries are neither errors nor part of the count.
  EXPECT_EQ(*n, 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(local.path() / "d")) names.push_back(e.path().filename().string());
  // A directory iterator returns names in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ok.txt", "other"}));
  EXPECT_EQ(test::read_text((local.path() / "d" / "ok.txt").string()), "ok");
}

TEST_F(SftpTransferTest, AFolderDownloadFailingAtTheThirdFileKeepsTheFirstTwo) {
  ASSERT_TRUE(h_.start());
  const fs::path r = h_.user->home() / "r";
  for (const char* name : {"a", "b", "c", "d"}) write_random(r / name, 300000, name[0]);
  h_.give_to_user(h_.user->home());
  // Must come after give_to_user, which would hand the file back. Owned by root and with mode
  // 0600, "c" can still be listed by the user but not opened.
  test::run_program({"/bin/chown", "root:root", (r / "c").string()});
  fs::permissions(r / "c", fs::perms::owner_read | fs::perms::owner_write);
  const std::string id = h_.open_id();
  test::TempDir local("hz-sftp-local");
  auto ch = std::make_shared<MemoryChannel>();
  auto n = download_dir(id, r.string(), local.path() / "d", ch);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.message(), "Ouverture du fichier distant impossible : permission refusée (Permission denied)");
  EXPECT_EQ(sha256_of(local.path() / "d" / "a"), sha256_of(r / "a"));
  EXPECT_EQ(sha256_of(local.path() / "d" / "b"), sha256_of(r / "b"));
  // The failing file leaves neither its final name nor a partial one, and "d", next in order, is
  // not written either.
  EXPECT_FALSE(fs::exists(local.path() / "d" / "c"));
  EXPECT_FALSE(fs::exists(local.path() / "d" / "c.part"));
  EXPECT_FALSE(fs::exists(local.path() / "d" / "d"));

  // The OPEN already sent for the next file is settled: the session goes on serving.
  fs::permissions(r / "c", fs::perms::others_read, fs::perm_options::add);
  // A fresh folder, so its four files can only come from this second run over the same session.
  auto again = download_dir(id, r.string(), local.path() / "e", ch);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, 4u);
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(sha256_of(local.path() / "e" / name), sha256_of(r / name));
}

}  // namespace
}  // namespace hz
