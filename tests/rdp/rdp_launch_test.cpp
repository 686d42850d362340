// The external RDP launch with a fake xfreerdp on PATH that records what it was given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "common/random.hpp"
#include "support/processes.hpp"
#include "support/dispatch_rig.hpp"
#include "rdp/rdp_launch.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The baseline that the tests below copy and edit. Several of them compare exact lines, counts and
// messages against these values, so a change here reaches far beyond one test.
Connection rdp_connection() {
  Connection c;
  c.id = "c-1";
  c.name = "Serveur 1";
  c.host = "srv1";
  c.port = 3389;
  c.protocol = ConnectionProtocol::Rdp;
  c.username = "admin";
  // The space, both kinds of quote and the dollar sign would be altered by a shell or by careless
  // quoting, so getting them back unchanged shows that the password passed through neither.
  c.password = SecretString("pa ss'\"$x");
  c.display.resolution = "1920x1080";
  c.display.color_depth = 32;
  c.redirections.clipboard = true;
  c.redirections.printers = false;
  c.redirections.drives = false;
  return c;
}

// Each piece ends at its NUL and anything after the last NUL is dropped, which fits the fake
// client since it writes one NUL after each argument. "a\0b c\0" gives "a" and "b c", so spaces or
// line breaks inside an argument do not split it.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') out.push_back(s.substr(b, i - b)), b = i + 1;
  return out;
}

TEST(RdpFile, LinesFollowTheConnection) {
  // These four lines close each expected file whatever the connection says, so the cases list only
  // what varies.
  const std::vector<std::string> tail = {"authentication level:i:2", "prompt for credentials:i:0", "compression:i:1",
                                         "networkautodetect:i:1"};
  auto with_tail = [&](std::vector<std::string> v) {
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  struct Case {
    const char* name;
    std::function<void(Connection&)> edit;
    std::vector<std::string> lines;
  } cases[] = {
      {"worked example", [](Connection&) {},
       with_tail({"full address:s:srv1:3389", "username:s:admin", "screen mode id:i:1", "desktopwidth:i:1920",
                  "desktopheight:i:1080", "session bpp:i:32", "redirectclipboard:i:1", "redirectprinters:i:0",
                  "drivestoredirect:s:"})},
      {"fullscreen, no size lines", [](Connection& c) { c.display.resolution = "fullscreen"; },
       with_tail({"full address:s:srv1:3389", "username:s:admin", "screen mode id:i:2", "session bpp:i:32",
                  "redirectclipboard:i:1", "redirectprinters:i:0", "drivestoredirect:s:"})},
      {"fixed size wins over custom",
       [](Connection& c) {
         // An explicit size in the resolution text beats the custom fields: the width stays 1280
         // although custom_width says 1366.
         c.display.resolution = "1280x720";
         c.display.custom_width = 1366;
       },
       with_tail({"full address:s:srv1:3389", "username:s:admin", "screen mode id:i:1", "desktopwidth:i:1280",
                  "desktopheight:i:720", "session bpp:i:32", "redirectclipboard:i:1", "redirectprinters:i:0",
                  "drivestoredirect:s:"})},
      {"custom width, default height, no user, everything redirected",
       [](Connection& c) {
         // With "custom", a dimension that was not set takes its default, here 900 for the height.
         // The last case shows that unrecognised text, including "FullScreen" with capitals, gives
         // 1600x900 in a window.
         c.display.resolution = "custom";
         c.display.custom_width = 1366;
         c.display.color_depth = 16;
         c.username.clear();
         // In order: clipboard, printers, drives, then a path. The drive line comes out as "*" and
         // the path does not appear in the file.
         c.redirections = {false, true, true, "/x"};
       },
       with_tail({"full address:s:srv1:3389", "screen mode id:i:1", "desktopwidth:i:1366", "desktopheight:i:900",
                  "session bpp:i:16", "redirectclipboard:i:0", "redirectprinters:i:1", "drivestoredirect:s:*"})},
      {"FullScreen is not fullscreen", [](Connection& c) { c.display.resolution = "FullScreen"; },
       with_tail({"full address:s:srv1:3389", "username:s:admin", "screen mode id:i:1", "desktopwidth:i:1600",
                  "desktopheight:i:900", "session bpp:i:32", "redirectclipboard:i:1", "redirectprinters:i:0",
                  "drivestoredirect:s:"})},
  };
  for (const auto& c : cases) {
    // Each case edits its own copy, so one edit cannot leak into the next.
    Connection conn = rdp_connection();
    c.edit(conn);
    auto lines = rdp_file_lines(conn);
    ASSERT_TRUE(lines.ok()) << c.name;
    EXPECT_EQ(*lines, c.lines) << c.name;
  }
}

// A host containing colons needs brackets, or its last group could not be told from the port. A
// host that already has them is left as it is, so brackets are not doubled.
TEST(RdpFile, Addresses) {
  EXPECT_EQ(rdp_full_address("srv1", 3389), "srv1:3389");
  EXPECT_EQ(rdp_full_address("10.0.0.1", 3390), "10.0.0.1:3390");
  EXPECT_EQ(rdp_full_address("fe80::1", 3389), "[fe80::1]:3389");
  EXPECT_EQ(rdp_full_address("[fe80::1]", 3389), "[fe80::1]:3389");
  // Each byte gives two digits, so 0x0f keeps its leading zero and becomes "0f".
  EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

// The .rdp format is one setting per line, so a line break inside a value would add a setting of
// its own. DEL (0x7f) counts as a control character too, and the id is checked although it is not
// written in the lines.
TEST(RdpFile, ControlCharactersAreRefused) {
  struct Case {
    std::function<void(Connection&)> edit;
    std::string text;
  } cases[] = {
      {[](Connection& c) { c.host = "srv1\r\nusername:s:evil"; }, "hôte refusé : il contient un caractère de contrôle"},
      {[](Connection& c) { c.host = "srv1\x7f"; }, "hôte refusé : il contient un caractère de contrôle"},
      {[](Connection& c) { c.username = "admin\nalternate shell:s:cmd"; },
       "nom d'utilisateur refusé : il contient un caractère de contrôle"},
      {[](Connection& c) { c.id = "c\t1"; }, "identifiant de connexion refusé : il contient un caractère de contrôle"},
  };
  for (const auto& c : cases) {
    Connection conn = rdp_connection();
    c.edit(conn);
    auto lines = rdp_file_lines(conn);
    ASSERT_FALSE(lines.ok());
    // The whole text is compared because it must name the field that was refused.
    EXPECT_EQ(lines.message(), c.text);
  }
}

// An id made of ASCII letters, digits and hyphens goes into the name unchanged. Any of the ids in
// the loop is replaced as a whole by a 16-character token, so a slash or ".." cannot steer the
// path and an empty id still gives a usable name.
TEST(RdpFile, FileNameComesFromASafeIdOnly) {
  EXPECT_EQ(rdp_file_name("0b6c2f9e-4a1d-4c8e-9f00-aa11bb22cc33"), "halvex-0b6c2f9e-4a1d-4c8e-9f00-aa11bb22cc33.rdp");
  for (const char* id : {"../../etc/x", "a/b", "a b", "", "é", "a.b"}) {
    std::string n = rdp_file_name(id);
    EXPECT_EQ(n.size(), std::string("halvex-0123456789abcdef.rdp").size()) << id;
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_NE(n, rdp_file_name(id));  // a fresh token each time
  }
}

// Each test runs launch_session against a script named xfreerdp that records its arguments, its
// standard input, a copy of the .rdp file and that file's mode. The launch returns without waiting
// for the client, so tests wait for recorded() before they read any record.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-launch-" + uuid_v4());
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    out_ = dir_ / "rec";
    // The order of the script matters. cat ends only when the launcher closes the pipe, the file
    // is copied before the delayed clean-up removes it, and .done is touched last, so its presence
    // means the other records are complete.
    test::write_script(dir_ / "bin" / "xfreerdp",
                       "#!/bin/sh\n"
                       "o=\"$HZ_FAKE_OUT\"\n"
                       "printf '%s\\0' \"$@\" > \"$o.args\"\n"
                       "cat > \"$o.stdin\"\n"
                       "cp \"$1\" \"$o.file\"\n"
                       "stat -c '%a %F' \"$1\" > \"$o.stat\"\n"
                       "touch \"$o.done\"\n");
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The fake's folder goes in front of the old PATH instead of replacing it: the script still
    // needs cat, cp, stat and touch.
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    setenv("HZ_FAKE_OUT", out_.c_str(), 1);
    options_.folder = dir_ / "run";
    // Long enough for the fake to copy the file, short enough for a test to watch it disappear.
    options_.cleanup_delay = 1500ms;
    open_vault({rdp_connection()});
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("HZ_FAKE_OUT");
    fs::remove_all(dir_);
  }
  // Replaces the whole vault, so a test that calls it again drops the connection SetUp put in. The
  // lock is held until the method returns and must be gone before launch_session uses the same
  // state.
  void open_vault(std::vector<Connection> connections) {
    UnlockedVault v;
    v.path = dir_ / "v.hxv";
    v.payload.connections = std::move(connections);
    v.key = SecretBytes(32);
    auto lock = state_.lock();
    **lock = std::move(v);
  }
  // The suffix picks the record: ".args", ".stdin", ".file" or ".stat".
  std::string rec(const char* suffix) { return test::read_file(out_.string() + suffix); }
  bool recorded() { return fs::exists(out_.string() + ".done"); }

  fs::path dir_, out_;
  std::string old_path_;
  AppState state_;
  RdpLaunchOptions options_;
};

TEST_F(Launch, ClientGetsTheFileAndThePasswordOnlyOnStandardInput) {
  auto r = launch_session(state_, "c-1", options_);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }));
  const fs::path file = dir_ / "run" / "halvex-c-1.rdp";
  auto args = split_nul(rec(".args"));
  // The password is in none of the arguments, which other local processes could list. The last one
  // tells the client to take its credentials from standard input.
  EXPECT_EQ(args, (std::vector<std::string>{file.string(), "/cert:tofu", "/from-stdin:force"}));
  // A single newline ends the password; without it the client could not tell where its line stops.
  EXPECT_EQ(rec(".stdin"), "pa ss'\"$x\n");
  EXPECT_EQ(rec(".stat"), "600 regular file\n");
  const std::string content = rec(".file");
  EXPECT_EQ(content.find("pa ss"), std::string::npos);
  // 26 is the length of the first line: 15 for "full address:s:", 9 for "srv1:3389" and 2 for the
  // line break.
  EXPECT_EQ(content.substr(0, 26), "full address:s:srv1:3389\r\n");
  // Line breaks stand between the lines and not after the last one, which is what lets the joined
  // parameters below equal the file exactly.
  EXPECT_NE(content.back(), '\n');

  const auto& j = *r;
  EXPECT_TRUE(j["id"].get<std::string>().starts_with("s-"));
  // 2 + 13 + 1 + 16 makes 32 characters.
  EXPECT_EQ(j["id"].get<std::string>().size(), std::string("s-").size() + 13 + 1 + 16);
  EXPECT_EQ(j["connectionId"], "c-1");
  EXPECT_EQ(j["title"], "Serveur 1");
  EXPECT_EQ(j["protocol"], "rdp");
  EXPECT_EQ(j["host"], "srv1");
  EXPECT_EQ(j["port"], 3389);
  EXPECT_EQ(j["username"], "admin");
  std::vector<std::string> params = j["rdpParams"];
  std::string joined;
  for (std::size_t i = 0; i < params.size(); ++i) joined += (i ? "\r\n" : "") + params[i];
  EXPECT_EQ(joined, content);
  // Nine lines from the connection plus the four fixed ones at the end.
  EXPECT_EQ(params.size(), 13u);

  // Cleaned up after the delay.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(file); }, 5s));
}

// Credentials go over standard input only when both the user and the password are present. If
// either is missing, the client gets two arguments instead of three, without the one that asks for
// them.
TEST_F(Launch, NoCredentialWithoutUserOrPassword) {
  Connection no_pass = rdp_connection();
  no_pass.id = "c-2";
  no_pass.password = SecretString();
  Connection no_user = rdp_connection();
  no_user.id = "c-3";
  no_user.username.clear();
  no_user.name.clear();
  open_vault({no_pass, no_user});

  auto r = launch_session(state_, "c-2", options_);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }));
  EXPECT_EQ(split_nul(rec(".args")).size(), 2u);
  // The input is empty but still closed, otherwise cat in the fake would wait and .done would not
  // appear.
  EXPECT_EQ(rec(".stdin"), "");
  EXPECT_NE(rec(".file").find("username:s:admin"), std::string::npos);

  // The marker left by the first launch would end the next wait at once and the old records would
  // be read as the new ones.
  fs::remove(out_.string() + ".done");
  r = launch_session(state_, "c-3", options_);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }));
  EXPECT_EQ(split_nul(rec(".args")).size(), 2u);
  EXPECT_EQ(rec(".file").find("username:s:"), std::string::npos);
  EXPECT_FALSE(r->contains("username"));
  // The connection has no name, so the title falls back to the host.
  EXPECT_EQ((*r)["title"], "srv1");
}

TEST_F(Launch, Ipv6AddressIsBracketed) {
  Connection c = rdp_connection();
  c.host = "fe80::1";
  open_vault({c});
  auto r = launch_session(state_, "c-1", options_);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }));
  EXPECT_TRUE(rec(".file").starts_with("full address:s:[fe80::1]:3389\r\n"));
  // Brackets belong to the address in the file; the answer keeps the host as it was entered.
  EXPECT_EQ((*r)["host"], "fe80::1");
}

TEST_F(Launch, RefusalsStartNothing) {
  Connection ssh = rdp_connection();
  ssh.id = "ssh-1";
  ssh.protocol = ConnectionProtocol::Ssh;
  Connection bad = rdp_connection();
  bad.id = "bad";
  bad.host = "srv\nfull address:s:evil";
  open_vault({ssh, bad});
  EXPECT_EQ(launch_session(state_, "ssh-1", options_).message(), "seules les connexions RDP ont un lanceur externe");
  EXPECT_EQ(launch_session(state_, "nope", options_).message(), "connexion introuvable dans la base");
  // Ids are compared with their case, so "SSH-1" does not find "ssh-1".
  EXPECT_EQ(launch_session(state_, "SSH-1", options_).message(), "connexion introuvable dans la base");
  EXPECT_EQ(launch_session(state_, "bad", options_).message(), "hôte refusé : il contient un caractère de contrôle");
  {
    // The inner block releases the lock before launch_session needs the state.
    auto lock = state_.lock();
    (*lock)->reset();
  }
  EXPECT_EQ(launch_session(state_, "c-1", options_).message(), "la base est verrouillée");
  {
    auto lock = state_.lock();
    lock->mark_poisoned();
  }
  // The vault is still closed at this point, yet the answer is about the corrupted state, so that
  // check comes before the locked one.
  EXPECT_EQ(launch_session(state_, "c-1", options_).message(), "état interne corrompu");
  // Each refusal happens before the file is written and before the client starts: the run folder
  // is empty and the fake's first record is absent.
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
  EXPECT_FALSE(fs::exists(out_.string() + ".args"));
}

// A link already sits at the name the launch will use. Opening that path for writing would
// overwrite the link's target, so the launch has to put a new file in its place.
TEST_F(Launch, FileIsNeverWrittenThroughALink) {
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir_ / "run" / "halvex-c-1.rdp");
  auto r = launch_session(state_, "c-1", options_);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }));
  EXPECT_EQ(test::read_file(victim), "keep");
  // stat does not follow links here, so "regular file" shows that the link itself is gone and was
  // not just bypassed.
  EXPECT_EQ(rec(".stat"), "600 regular file\n");
}

TEST_F(Launch, FallbackFolderMadeByAnotherUserIsNeverUsed) {
  // Only root can give a folder to another user, so the test is skipped for anyone else.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  const std::string saved_xdg = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  const std::string saved_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  const fs::path theirs = dir_ / ("halvex-zuvova-" + std::to_string(::getuid()));
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0777);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // With no folder in the options and no XDG_RUNTIME_DIR, the launch falls back to a per-user
  // folder under TMPDIR. Its name can be predicted, so someone else may have made it first.
  options_.folder.clear();
  auto r = launch_session(state_, "c-1", options_);
  // The environment is put back before the assertions below, because a failed ASSERT returns from
  // the test on the spot.
  if (saved_xdg.empty()) unsetenv("XDG_RUNTIME_DIR");
  else setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
  if (saved_tmp.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", saved_tmp.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "écriture du fichier .rdp impossible : le dossier «" + theirs.string() +
                             "» n'appartient pas à cet utilisateur");
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_FALSE(fs::exists(out_.string() + ".args")) << "no client started";
}

// A password far past what a pipe holds (64 KiB).
std::string long_password() {
  std::string p(300 * 1024, 'x');
  // The repeating alphabet makes a lost or misplaced chunk show up in a comparison, which a run of
  // one letter would hide unless the length changed.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>('a' + i % 26);
  return p;
}

// 300 KiB is more than four times what the pipe holds, and this client sleeps without reading. A
// write made by the caller itself would block for about three seconds, well past the one-second
// limit.
TEST_F(Launch, AClientThatDoesNotReadItsInputDoesNotHoldTheCaller) {
  test::write_script(dir_ / "bin" / "xfreerdp", "#!/bin/sh\nsleep 3\ntouch \"$HZ_FAKE_OUT.done\"\n");
  Connection c = rdp_connection();
  c.password = SecretString(long_password());
  open_vault({c});
  const auto start = std::chrono::steady_clock::now();
  auto r = launch_session(state_, "c-1", options_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_TRUE(r.ok()) << r.message();
}

// Most of the password can be written only after the client wakes and starts to drain the pipe, so
// the writer has to go on after a full pipe and finish partial writes. The comparison then covers
// the whole text and its final newline.
TEST_F(Launch, ALongPasswordReachesASlowReaderWholeWithinTheDeadline) {
  test::write_script(dir_ / "bin" / "xfreerdp",
                     "#!/bin/sh\nsleep 1\ncat > \"$HZ_FAKE_OUT.stdin\"\ntouch \"$HZ_FAKE_OUT.done\"\n");
  Connection c = rdp_connection();
  c.password = SecretString(long_password());
  open_vault({c});
  ASSERT_TRUE(launch_session(state_, "c-1", options_).ok());
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }, 10s));
  EXPECT_EQ(rec(".stdin"), long_password() + "\n");
}

// The client starts reading at 2 s, long after the 300 ms deadline. Closing the pipe is what lets
// its cat finish; if it stayed open, .done would not appear and the wait would run out.
TEST_F(Launch, PastTheDeadlineTheInputIsClosed) {
  test::write_script(dir_ / "bin" / "xfreerdp",
                     "#!/bin/sh\nsleep 2\ncat > \"$HZ_FAKE_OUT.stdin\"\ntouch \"$HZ_FAKE_OUT.done\"\n");
  Connection c = rdp_connection();
  c.password = SecretString(long_password());
  open_vault({c});
  options_.password_deadline = 300ms;
  ASSERT_TRUE(launch_session(state_, "c-1", options_).ok());
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }, 10s));
  // What the pipe held when the writer gave up, then the end of the input.
  EXPECT_LT(rec(".stdin").size(), long_password().size());
}

TEST_F(Launch, ClientThatCannotStart) {
  // TearDown restores the PATH. The file is written before the client is started, so a failed
  // start comes with a file already on disk.
  setenv("PATH", "/nonexistent", 1);
  auto r = launch_session(state_, "c-1", options_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("lancement de xfreerdp impossible : ")) << r.message();
  // No clean-up thread: the file stays.
  EXPECT_TRUE(fs::exists(dir_ / "run" / "halvex-c-1.rdp"));
}

TEST_F(Launch, ThroughTheDispatcherInTheRuntimeFolder) {
  test::DispatchRig rig;
  const char* old_run = getenv("XDG_RUNTIME_DIR");
  std::string saved = old_run ? old_run : "";
  setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  open_vault({rdp_connection()});
  // The fixture owns state_, so the shared pointer gets a deleter that does nothing; the default
  // one would delete a member object.
  rig.states.app = std::shared_ptr<AppState>(&state_, [](AppState*) {});
  Dispatcher d(rig.states, rig.runtime, rig.app, command_table());
  // This path does not use options_, so the folder comes from XDG_RUNTIME_DIR as in the running
  // program. The variable can be restored right after the call because the folder has been chosen
  // by then.
  Answer a = rig.call(d, "launch_session", Json{{"connectionId", "c-1"}});
  if (old_run) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(a.ok()) << a.message();
  ASSERT_TRUE(test::wait_until([&] { return recorded(); }));
  EXPECT_EQ(split_nul(rec(".args"))[0], (dir_ / "run" / "halvex-c-1.rdp").string());
  // A call without connectionId is refused.
  EXPECT_FALSE(rig.call(d, "launch_session", Json::object()).ok());
}

}  // namespace
}  // namespace hz
