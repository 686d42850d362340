// SFTP sessions and the browser's commands against a real sshd (internal-sftp, as an
// unprivileged user), and against the scripted responder for what sshd never does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/random.hpp"
#include "sftp_harness.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using test::names_of;

// Drives the SFTP commands through the harness: each test gets its own h_, start brings up a test
// user, a server and an unlocked vault, and open_id logs in and gives the id that list, mkdir,
// rename and remove look up. Results are checked by the messages, by the file system itself and by
// the server's log. SftpResponderTest swaps the server's SFTP subsystem for the scripted responder
// and reads its request log, which shows the order of the calls. Files made by the test process
// must be handed to the test user before a session can change them.
class SftpSessionTest : public ::testing::Test {
 protected:
  // A skip in SetUp also skips the test body, so no test needs its own check of the environment.
  void SetUp() override {
    if (!test::sshd_fixture_available()) GTEST_SKIP() << "needs root and openssh-server";
  }
  test::SftpHarness h_;
};

TEST_F(SftpSessionTest, OpeningAnswersTheHomeFromRealpathAndRegistersTheSession) {
  ASSERT_TRUE(h_.start());
  auto r = h_.open();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_TRUE(is_uuid((*r)["sessionId"].get<std::string>()));
  EXPECT_EQ((*r)["home"], h_.home());
  EXPECT_TRUE(find_sftp_session(h_.sessions, (*r)["sessionId"]).ok());
}

TEST_F(SftpSessionTest, TwoOpensGiveTwoSessionsOnTwoConnections) {
  ASSERT_TRUE(h_.start());
  const std::string a = h_.open_id(), b = h_.open_id();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  // One accepted login per session shows that the second open did not reuse the first connection.
  EXPECT_EQ(h_.log_count("Accepted password for " + h_.user->name()), 2u);
  // Closing one leaves the other working.
  sftp_close(h_.sessions, a);
  EXPECT_TRUE(h_.list(b, h_.home()).ok());
}

TEST_F(SftpSessionTest, LockedVaultFailsWithoutReachingTheServer) {
  ASSERT_TRUE(h_.start());
  {
    // The guard has its own block so that the lock is free again before open needs the vault.
    auto l = h_.state.lock();
    (**l).reset();
  }
  const std::size_t before = h_.log_count("Connection from");  // the fixture's own start-up probe
  auto r = h_.open();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "la base est verrouillée");
  // The server logs in its own time; without the wait a late connection would be missed and the
  // counts would match too soon.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(h_.log_count("Connection from"), before);
}

TEST_F(SftpSessionTest, ConnectionPathMessagesComeUnchanged) {
  ASSERT_TRUE(h_.start());
  // A password of spaces only counts as none, so this open ends with the message about missing
  // credentials and not with a refused login.
  h_.add_connection("blank", h_.user->name(), "   ");
  h_.add_connection("wrong", h_.user->name(), "not-" + h_.user->password());
  struct Case {
    std::string id, message;
  };
  for (const auto& c : std::vector<Case>{{"nope", "connexion introuvable dans la base"},
                                         {"blank", "Aucun identifiant — renseignez la fiche"},
                                         {"wrong", "Authentification refusée"}}) {
    auto r = h_.open(c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.message(), c.message);
  }
  // The three failed opens must leave no half-made session in the table.
  EXPECT_TRUE(h_.sessions.size() == 0u);
}

TEST_F(SftpSessionTest, RefusedSubsystemFailsTheHandshake) {
  test::SshdOptions o;
  o.sftp_subsystem = "";
  ASSERT_TRUE(h_.start(o));
  auto r = h_.open();
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open, and the
  // failure text prints it whole.
  EXPECT_EQ(r.message().rfind("Initialisation SFTP impossible : ", 0), 0u) << r.message();
  EXPECT_TRUE(h_.sessions.size() == 0u);
}

TEST_F(SftpSessionTest, CloseNeverFailsAndEndsLookups) {
  ASSERT_TRUE(h_.start());
  const std::string id = h_.open_id();
  sftp_close(h_.sessions, id);
  sftp_close(h_.sessions, id);
  // An id that was not given out is accepted as quietly as one closed twice.
  sftp_close(h_.sessions, "00000000-0000-4000-8000-000000000000");
  auto l = h_.list(id, h_.home());
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.message(), "session SFTP inconnue");
  for (const auto& st : {h_.mkdir(id, "x"), h_.rename(id, "a", "b"), h_.remove(id, "x", false)})
    EXPECT_EQ(st.message(), "session SFTP inconnue");
}

TEST_F(SftpSessionTest, ListingOrdersAndDescribesEntries) {
  ASSERT_TRUE(h_.start());
  const fs::path home = h_.user->home();
  fs::create_directories(home / "t" / "b");
  fs::create_directories(home / "t" / "a");
  h_.write_file(home / "t" / "A.txt", "12345");
  h_.write_file(home / "t" / "zeta", "");
  // Link leads to a directory, so describing it by its target would turn it into one and move it
  // up among the directories.
  fs::create_directory_symlink("/etc", home / "t" / "Link");
  fs::create_directories(home / "empty");
  h_.give_to_user(home);
  const std::string id = h_.open_id();

  auto l = h_.list(id, h_.at_home("t"));
  ASSERT_TRUE(l.ok()) << l.message();
  EXPECT_EQ(names_of(*l), (std::vector<std::string>{"a", "b", "A.txt", "Link", "zeta"}));
  const auto& file = (*l)[2];
  EXPECT_EQ(file["path"], h_.at_home("t/A.txt"));
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["isDir"], false);
  EXPECT_TRUE(file.contains("modified"));
  EXPECT_EQ((*l)[0]["isDir"], true);
  EXPECT_EQ((*l)[3]["isSymlink"], true);
  EXPECT_EQ((*l)[3]["isDir"], false) << "a link is described by its own attributes";

  // The extra slash must not double in the entry paths. The root below is the same case, since its
  // path is nothing but a slash.
  auto slash = h_.list(id, h_.at_home("t") + "/");
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ((*slash)[0]["path"], h_.at_home("t/a"));
  auto root = h_.list(id, "/");
  ASSERT_TRUE(root.ok()) << root.message();
  for (const auto& e : *root) EXPECT_EQ(e["path"], "/" + e["name"].get<std::string>());
  auto empty = h_.list(id, h_.at_home("empty"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(SftpSessionTest, ServerRefusalsCarryTheirReason) {
  ASSERT_TRUE(h_.start());
  const fs::path home = h_.user->home();
  fs::create_directories(home / "locked");
  fs::create_directories(home / "ro");
  // Comes before the change to root below: handing over the home is recursive and would undo it.
  h_.give_to_user(home);
  // Root's, not the user's: the server's refusals are real.
  test::run_program({"/bin/chown", "root:root", (home / "locked").string(), (home / "ro").string()});
  // locked becomes 0700 and ro 0705. The test user counts as "others" on both, so it can't open
  // the first, and can list the second but not create in it.
  fs::permissions(home / "locked", fs::perms::owner_all);
  fs::permissions(home / "ro", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string id = h_.open_id();

  auto denied = h_.list(id, h_.at_home("locked"));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.message(), "Lecture du dossier impossible : permission refusée (Permission denied)");
  auto missing = h_.list(id, h_.at_home("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Lecture du dossier impossible : fichier ou dossier inexistant (No such file)");
  EXPECT_EQ(h_.mkdir(id, h_.at_home("ro/x")).message(),
            "Création du dossier impossible : permission refusée (Permission denied)");
  EXPECT_EQ(h_.mkdir(id, h_.at_home("no/parent")).message(),
            "Création du dossier impossible : fichier ou dossier inexistant (No such file)");
}

TEST_F(SftpSessionTest, CreateRenameAndRemove) {
  ASSERT_TRUE(h_.start());
  const fs::path home = h_.user->home();
  h_.write_file(home / "f.txt", "x");
  h_.give_to_user(home);
  const std::string id = h_.open_id();

  ASSERT_TRUE(h_.mkdir(id, h_.at_home("made")).ok());
  EXPECT_TRUE(fs::is_directory(home / "made"));
  // The name is taken, so a second mkdir must fail and not pass silently.
  EXPECT_FALSE(h_.mkdir(id, h_.at_home("made")).ok());
  ASSERT_TRUE(h_.rename(id, h_.at_home("made"), h_.at_home("renamed")).ok());
  EXPECT_TRUE(fs::is_directory(home / "renamed"));
  auto gone = h_.rename(id, h_.at_home("made"), h_.at_home("again"));
  EXPECT_EQ(gone.message().rfind("Renommage impossible : ", 0), 0u) << gone.message();

  // is_dir picks the way of removal and is not corrected by what is found: false on a directory
  // fails as a file removal, and true on a file fails while reading it as a directory, before
  // anything is deleted.
  auto dir_as_file = h_.remove(id, h_.at_home("renamed"), false);
  EXPECT_EQ(dir_as_file.message().rfind("Suppression du fichier impossible : ", 0), 0u) << dir_as_file.message();
  auto file_as_dir = h_.remove(id, h_.at_home("f.txt"), true);
  EXPECT_EQ(file_as_dir.message().rfind("Lecture du dossier distant impossible : ", 0), 0u) << file_as_dir.message();
  EXPECT_TRUE(fs::exists(home / "f.txt"));
  ASSERT_TRUE(h_.remove(id, h_.at_home("f.txt"), false).ok());
  EXPECT_FALSE(fs::exists(home / "f.txt"));
  ASSERT_TRUE(h_.remove(id, h_.at_home("renamed"), true).ok());
  EXPECT_FALSE(fs::exists(home / "renamed"));
}

// A tree with files at several depths and a link to a directory outside it, which the user may
// write: removing the tree removes the link and leaves the target whole.
void make_tree_with_outside_link(const test::SftpHarness& h, const fs::path& outside) {
  const fs::path t = h.user->home() / "tree";
  h.write_file(t / "a" / "b" / "deep.txt", "d");
  h.write_file(t / "a" / "x.txt", "x");
  h.write_file(t / "top.txt", "t");
  fs::create_directories(t / "empty");
  h.write_file(outside / "keep.txt", "keep");
  // Two links at different depths, one to a directory and one to a file: following the first would
  // lead a recursive removal outside the tree, and following the second would hit the file kept
  // there.
  fs::create_directory_symlink(outside, t / "a" / "out");
  fs::create_symlink(outside / "keep.txt", t / "file-link");
  h.give_to_user(h.user->home());
  // With outside owned by the user, permissions don't protect it; its files survive because the
  // links are handled as links.
  h.give_to_user(outside);
}

TEST_F(SftpSessionTest, TreeRemovalRemovesLinksAsLinks) {
  ASSERT_TRUE(h_.start());
  test::TempDir outside("hz-sftp-outside");
  make_tree_with_outside_link(h_, outside.path());
  const std::string id = h_.open_id();
  ASSERT_TRUE(h_.remove(id, h_.at_home("tree"), true).ok());
  EXPECT_FALSE(fs::exists(h_.user->home() / "tree"));
  EXPECT_EQ(test::read_text((outside.path() / "keep.txt").string()), "keep");
}

class SftpResponderTest : public SftpSessionTest {
 protected:
  // The responder as the server's SFTP subsystem, logging every request it serves.
  bool start_responder(const std::string& quirks) { return start_responder(h_, quirks); }
  // Takes the harness as an argument so that a test can start several servers; log_ then names the
  // file of the last one. The quirks are part of the command given at start, so another quirk
  // needs another harness.
  bool start_responder(test::SftpHarness& h, const std::string& quirks) {
    // The responder runs as the test user and has to create its log in this folder.
    fs::permissions(h.dir.path(), fs::perms::all);
    log_ = (h.dir.path() / "requests.log").string();
    test::SshdOptions o;
    o.sftp_subsystem = test::responder_command(quirks + " --log=" + log_);
    return h.start(o);
  }
  std::string requests() const { return test::read_text(log_); }
  std::string log_;
};

TEST_F(SftpResponderTest, HomeIsTheRootWhenRealpathNamesNothing) {
  for (const std::string quirk : {"--no-realpath-name", "--realpath-fails"}) {
    SCOPED_TRACE(quirk);
    test::SftpHarness h;
    ASSERT_TRUE(start_responder(h, quirk));
    auto r = h.open();
    ASSERT_TRUE(r.ok()) << r.message();
    // A home that is missing or refused does not fail the open; the answer falls back to the root.
    EXPECT_EQ((*r)["home"], "/");
  }
}

TEST_F(SftpResponderTest, EntriesWithoutAttributes) {
  ASSERT_TRUE(start_responder("--no-attrs"));
  fs::create_directories(h_.user->home() / "d" / "sub");
  h_.write_file(h_.user->home() / "d" / "f", "123");
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  auto l = h_.list(id, h_.at_home("d"));
  ASSERT_TRUE(l.ok()) << l.message();
  ASSERT_EQ(l->size(), 2u);
  for (const auto& e : *l) {
    EXPECT_EQ(e["size"], 0);
    EXPECT_EQ(e["isDir"], false);
    EXPECT_EQ(e["isSymlink"], false);
    EXPECT_FALSE(e.contains("modified"));
  }
  // Without mode bits the directory sub counts as a file, so the names alone order the two; with
  // attributes sub would come first.
  EXPECT_EQ(names_of(*l), (std::vector<std::string>{"f", "sub"}));
}

TEST_F(SftpResponderTest, ListingThatDescribesLinksByTheirTargetsCannotLeadTheRemovalOutside) {
  ASSERT_TRUE(start_responder("--listing-follows-links"));
  test::TempDir outside("hz-sftp-outside");
  make_tree_with_outside_link(h_, outside.path());
  const std::string id = h_.open_id();
  auto l = h_.list(id, h_.at_home("tree/a"));
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(names_of(*l), (std::vector<std::string>{"b", "out", "x.txt"}));
  EXPECT_EQ((*l)[1]["isDir"], true) << "this server shows the target's attributes";

  // The listing now claims that out is a directory. LSTAT, which this quirk leaves truthful, still
  // shows the link, so the removal has to ask for each path itself.
  ASSERT_TRUE(h_.remove(id, h_.at_home("tree"), true).ok());
  EXPECT_FALSE(fs::exists(h_.user->home() / "tree"));
  EXPECT_EQ(test::read_text((outside.path() / "keep.txt").string()), "keep");
  const std::string log = requests();
  // The newline ends the path, so this matches the link itself. The next check leaves it out and
  // so catches paths below the link too.
  EXPECT_NE(log.find("REMOVE " + h_.at_home("tree/a/out") + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("OPENDIR " + h_.at_home("tree/a/out")), std::string::npos) << log;
}

TEST_F(SftpResponderTest, EmptyDirectoryRemovalChecksListsAndRemovesOnce) {
  ASSERT_TRUE(start_responder(""));
  fs::create_directories(h_.user->home() / "e");
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  ASSERT_TRUE(h_.remove(id, h_.at_home("e"), true).ok());
  const std::string e = h_.at_home("e");
  const std::string log = requests();
  // The lines of each pair must be adjacent: the type is checked right before the folder is
  // opened, and the handle is closed right before the folder goes. The READDIR lines between the
  // pairs are not pinned.
  EXPECT_NE(log.find("LSTAT " + e + "\nOPENDIR " + e + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CLOSE " + e + "\nRMDIR " + e + "\n"), std::string::npos) << log;
}

TEST_F(SftpResponderTest, ManyCommandsInterleaveOnOneSessionAndCloseCutsNothingRunning) {
  ASSERT_TRUE(start_responder("--delay-ms=20"));
  for (int i = 0; i < 8; ++i) fs::create_directories(h_.user->home() / ("d" + std::to_string(i)) / "inner");
  h_.give_to_user(h_.user->home());
  const std::string id = h_.open_id();
  std::vector<std::future<Result<nlohmann::json>>> running;
  for (int i = 0; i < 8; ++i)
    running.push_back(test::start_on_strand(h_.rt, sftp_list(h_.sessions, id, h_.at_home("d" + std::to_string(i)))));
  // Closed while they run: each holds its own reference and ends normally.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The 10 ms before this are less than the delay of one reply, so the listings are still waiting
  // when the session is closed.
  sftp_close(h_.sessions, id);
  for (auto& f : running) {
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(names_of(*r), std::vector<std::string>{"inner"});
  }
  // The listings were in flight together: the server saw several opened before the first closed.
  const std::string log = requests();
  const auto first_close = log.find("CLOSE ");
  std::size_t opened_before = 0;
  // Counts the OPENDIR lines before the first CLOSE; find gives npos when none is left, which ends
  // the loop. Listings run one after another would give 1, all eight together up to 8, and the
  // bound of 4 leaves room for uneven scheduling.
  for (auto at = log.find("OPENDIR "); at < first_close; at = log.find("OPENDIR ", at + 1)) ++opened_before;
  EXPECT_GE(opened_before, 4u) << log;
  EXPECT_EQ(h_.list(id, h_.home()).message(), "session SFTP inconnue");
}

TEST_F(SftpSessionTest, LockingClosesEverySessionAndRunningCommandsEnd) {
  ASSERT_TRUE(h_.start());
  const std::string a = h_.open_id(), b = h_.open_id();
  close_all_sftp_sessions(h_.sessions);
  EXPECT_EQ(h_.list(a, "/").message(), "session SFTP inconnue");
  EXPECT_EQ(h_.list(b, "/").message(), "session SFTP inconnue");
  // The connections end once the last reference is gone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls because the lookups fail at once while the server logs the end of a connection later.
  // After 10 seconds it gives up, and the check below fails with the log.
  while (h_.log_count("Close session: user") < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(h_.log_count("Close session: user"), 2u) << h_.server->log();
}

TEST_F(SftpSessionTest, ADeadServerFailsTheWaitingCommand) {
  ASSERT_TRUE(h_.start());
  const std::string id = h_.open_id();
  // SIGKILL gives the server's processes no chance to end the connection in order, so the client
  // has to notice the break itself and return an error instead of waiting for a reply.
  for (pid_t p : h_.server->connection_pids()) ::kill(p, SIGKILL);
  auto r = h_.list(id, h_.home());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("Lecture du dossier impossible : ", 0), 0u) << r.message();
  // The session stays registered; every later command fails on its own.
  EXPECT_FALSE(h_.list(id, h_.home()).ok());
  EXPECT_TRUE(find_sftp_session(h_.sessions, id).ok());
}

}  // namespace
}  // namespace hz
