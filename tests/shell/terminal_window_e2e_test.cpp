// SSH terminals in the real window against a real sshd on 127.0.0.1: open, type, resize, a dropped
// connection and its reconnection, a refused password, and the terminal's throughput under `cat`.
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <algorithm>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/screen_watch.hpp"
#include "sshd_fixture.hpp"
#include "support/files.hpp"

namespace {

using hz::e2e::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using hz::test::read_file;

Json connection(const std::string& id, const std::string& name, std::uint16_t port, const std::string& user,
                const std::string& password) {
  return hz::e2e::connection_record({.id = id, .name = name, .port = port, .username = user, .password = password});
}

// The X display is shared by the whole suite because starting one is independent of any test,
// while the sshd, the Unix user, the sandbox and the app are made anew for each test. Nothing a
// test writes to its vault or its user's home is therefore seen by the next one.
class TerminalWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving display_ null is how a missing prerequisite reaches SetUp, which looks at that
    // pointer alone and skips each test. Nothing here fails, so a machine without root or sshd
    // reports skips rather than errors.
    if (!hz::test::sshd_fixture_available()) return;
    display_ = hz::e2e::VirtualDisplay::for_tests();
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "needs root, sshd, Xvfb, openbox, xdotool and WebKitWebDriver";
    auto server = hz::test::SshdServer::start();
    ASSERT_TRUE(server.ok()) << server.message();
    sshd_ = std::move(server.value());
    auto user = hz::test::TestUser::create("hzterm");
    ASSERT_TRUE(user.ok()) << user.message();
    user_ = std::move(user.value());

    auto s = hz::e2e::WebDriverSession::launch({HZ_APP_BINARY, {}, display_->name(), sandbox_.env()});
    ASSERT_TRUE(s.ok()) << s.message();
    app_ = std::move(s.value());
    ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());

    // A made-up session id is enough, since only the kind of answer counts. An "err" whose text
    // contains "not found" skips the test; any other answer, including another error about the
    // unknown session, lets it run.
    auto probe = app_->invoke("ssh_close", {{"sessionId", "x"}});
    ASSERT_TRUE(probe.ok()) << probe.message();
    if (probe->contains("err") && probe->at("err").dump().find("not found") != std::string::npos)
      GTEST_SKIP() << "the SSH commands are not in this build: " << probe->dump();
  }

  // A vault holding the connections, unlocked through the unlock screen.
  void unlock_with(const Json& connections) {
    const std::string path = (sandbox_.root() / "terminaux.hxv").string();
    auto created = app_->invoke("create_vault", {{"path", path}, {"password", kMaster}});
    ASSERT_TRUE(created.ok() && created->contains("ok")) << created->dump();
    // The payload that create_vault returned is reused as the body of the save with only its
    // connections replaced, so every other field stays as the app produced it. The base revision
    // is 0 because nothing has been saved since the vault was created.
    Json payload = (*created)["ok"];
    payload["connections"] = connections;
    auto saved = app_->invoke("save_vault", {{"payload", payload}, {"baseRevision", 0}});
    ASSERT_TRUE(saved.ok() && saved->contains("ok")) << saved->dump();
    // Creating the vault leaves it open, so it is locked and the page loaded afresh. The test then
    // goes through the password form and sees the saved connections as read back from the vault.
    ASSERT_TRUE(app_->invoke("lock_vault", Json::object()).ok());
    ASSERT_TRUE(app_->navigate("zuvova://app/index.html").ok());
    ASSERT_TRUE(app_->wait_for("document.getElementById('unlock-password')", 10s).ok());
    // The value goes in through the setter on HTMLInputElement.prototype, because a page framework
    // may define its own value property on the element and would take a plain assignment as
    // already known. The bubbling input event then makes the page read the new value before the
    // form is submitted.
    auto typed = app_->execute(R"JS(
      const i = document.getElementById('unlock-password');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, arguments[0]);
      i.dispatchEvent(new Event('input', {bubbles: true}));
      document.querySelector('.unlock-form').requestSubmit();
      return true;
    )JS",
                               Json::array({kMaster}));
    ASSERT_TRUE(typed.ok()) << typed.message();
    ASSERT_TRUE(app_->wait_for("document.querySelector('.conn-row')", 15s).ok());
    // This comes last because loading a page discards everything set on window. Run before the
    // navigation, the probe would be gone by the time focus, screen and wait_screen call
    // window.__hzTerm.
    ASSERT_TRUE(app_->execute(read_file(std::filesystem::path(HZ_SOURCE_DIR) / "tests/e2e/terminal-probe.js")).ok());
  }

  void open(const std::string& id) {
    auto r = app_->execute(
        "const row = document.querySelector(`.conn-row[data-conn-id=\"${arguments[0]}\"]`);"
        "row.dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return !!row;",
        Json::array({id}));
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_EQ(*r, true) << "no row for " << id;
  }

  // Real key presses from the X server into the focused window.
  void type(const std::string& text, bool enter = true) {
    // xdotool is a separate process and needs DISPLAY to reach the virtual screen. Its end only
    // means that the keys were sent; a caller that depends on the page having handled them must
    // wait for a visible effect, as the tests do after each call.
    hz::e2e::Env env{{"DISPLAY", display_->name()}};
    ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "type", "--delay", "15", text}, env, 20s).value(), 0);
    if (enter) {
      ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "key", "Return"}, env, 5s).value(), 0);
    }
  }

  void focus(const std::string& id) {
    // Dumping the id as JSON gives a quoted and escaped JavaScript string literal, so it can be
    // pasted into the expression. The focus call is itself the awaited condition, so it may run
    // before the terminal is ready to take the focus.
    ASSERT_TRUE(app_->wait_for("window.__hzTerm.focus(" + Json(id).dump() + ")", 5s).ok());
  }

  std::string screen(const std::string& id) {
    auto r = app_->execute("return window.__hzTerm.text(arguments[0]);", Json::array({id}));
    // A failed script or a result that is not a string gives an empty string, so this can be
    // streamed into a failure message without raising a second error.
    return r.ok() && r->is_string() ? r->get<std::string>() : std::string();
  }

  hz::Status wait_screen(const std::string& id, const std::string& needle, std::chrono::milliseconds limit = 10s) {
    return app_->wait_for("window.__hzTerm.text(" + Json(id).dump() + ").includes(" + Json(needle).dump() + ")", limit);
  }

  // Runs stty size and answers its "rows cols", read from a tagged line of the screen.
  std::pair<int, int> stty_size(const std::string& id) {
    // The pattern is anchored at both ends, so the echoed command line, which also contains
    // TAILLE, is not counted. Only a whole row such as "TAILLE 24 80" matches.
    const std::string count = "window.__hzTerm.rows(" + Json(id).dump() + ").filter(r => /^TAILLE \\d+ \\d+$/.test(r)).length";
    auto before = app_->execute("return " + count + ";");
    if (!before.ok()) return {0, 0};
    focus(id);
    type("stty size | sed 's/^/TAILLE /'");
    // Earlier answers may still be on the screen, so the count must grow past what it was before
    // typing; reading at once could return the size from before a resize. With one old row, the
    // wait ends when there are two, and pop() takes the newer.
    if (!app_->wait_for(count + " > " + before->dump(), 10s).ok()) return {0, 0};
    auto last = app_->execute("return window.__hzTerm.rows(arguments[0]).filter(r => /^TAILLE \\d+ \\d+$/.test(r)).pop();",
                              Json::array({id}));
    if (!last.ok() || !last->is_string()) return {0, 0};
    int rows = 0, cols = 0;
    // stty prints rows first: "TAILLE 24 80" becomes {24, 80}, so first is the height and second
    // the width in the comparisons of the resize test.
    std::sscanf(last->get<std::string>().c_str(), "TAILLE %d %d", &rows, &cols);
    return {rows, cols};
  }

  void show_library() {
    ASSERT_TRUE(app_->execute("document.querySelector('.tab-library').click(); return true;").ok());
    ASSERT_TRUE(app_->wait_for("document.querySelector('.conn-row')", 5s).ok());
  }

  static constexpr const char* kMaster = "maître-e2e-42";
  static inline std::unique_ptr<hz::e2e::VirtualDisplay> display_;
  hz::e2e::AppSandbox sandbox_;
  std::unique_ptr<hz::test::SshdServer> sshd_;
  std::unique_ptr<hz::test::TestUser> user_;
  // Members are destroyed in reverse order of declaration, so the app ends before the user, the
  // server and the sandbox it relies on. Keep it last when adding members.
  std::unique_ptr<hz::e2e::WebDriverSession> app_;
};

TEST_F(TerminalWindowTest, EchoResizeReconnectAndRefusedPassword) {
  unlock_with(Json::array({connection("c-good", "serveur", sshd_->port(), user_->name(), user_->password()),
                           connection("c-bad", "mauvais", sshd_->port(), user_->name(), "pas-le-bon")}));
  open("c-good");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.tabStatus('c-good') === 'connected'", 15s).ok()) << screen("c-good");
  EXPECT_TRUE(wait_screen("c-good", "Empreinte serveur : SHA256:", 10s).ok()) << screen("c-good");

  focus("c-good");
  // The shell joins the two halves into "ok", while the echoed command still shows o''k. A row
  // equal to "ok" therefore proves that the command ran, not merely that the keys were displayed.
  // The other tests use the same trick.
  type("echo o''k");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.rows('c-good').includes('ok')", 10s).ok()) << screen("c-good");

  const auto before = stty_size("c-good");
  ASSERT_NE(before.first, 0) << screen("c-good");
  hz::e2e::Env env{{"DISPLAY", display_->name()}};
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^Halvex Zuvova$", "windowsize", "1000",
                                 "640"},
                                env, 5s)
                .value(),
            0);
  // The page must have taken the new width before the terminal is measured. The window manager
  // applies the resize on its own time, after xdotool has ended.
  ASSERT_TRUE(app_->wait_for("window.innerWidth < 1100", 5s).ok());
  std::pair<int, int> after = before;
  // The new size reaches the remote pty some time after the page has shrunk, so stty is asked
  // again until its answer changes or 10 s pass. If it never changes, after equals before and both
  // comparisons below fail.
  for (auto deadline = Clock::now() + 10s; after == before && Clock::now() < deadline;) after = stty_size("c-good");
  EXPECT_LT(after.second, before.second) << before.first << "x" << before.second << " -> " << after.first << "x"
                                         << after.second;
  EXPECT_LT(after.first, before.first);

  // The server drops the connection: the pane says so and reconnects after 1 s.
  const auto pids = sshd_->connection_pids();
  ASSERT_FALSE(pids.empty());
  // The clock starts before the first kill, so the measured time includes noticing the loss, the
  // announced one-second delay and the new login.
  const auto killed = Clock::now();
  // SIGKILL leaves the server processes no chance to say goodbye, so the client sees a connection
  // that breaks off instead of a session that ends normally.
  for (pid_t p : pids) ::kill(p, SIGKILL);
  ASSERT_TRUE(wait_screen("c-good", "[session terminée — connexion perdue]").ok()) << screen("c-good");
  EXPECT_TRUE(wait_screen("c-good", "Reconnexion dans 1 s… (tentative 1/10)", 2s).ok()) << screen("c-good");
  // The first session's "Session établie" may still be in the text, so finding it proves nothing.
  // Its last occurrence must come after the last "connexion perdue", which only a session
  // established after the drop can give.
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.count('c-good', 'Session établie') >= 1 && "
                             "window.__hzTerm.tabStatus('c-good') === 'connected' && "
                             "window.__hzTerm.text('c-good').lastIndexOf('Session établie') > "
                             "window.__hzTerm.text('c-good').lastIndexOf('connexion perdue')",
                             15s)
                  .ok())
      << screen("c-good");
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
  // The lower bound checks that the client really waited its announced second instead of
  // reconnecting at once; the upper bound leaves five seconds for the login itself.
  EXPECT_GE(back.count(), 1000);
  EXPECT_LT(back.count(), 6000);
  std::printf("reconnected %lld ms after the drop\n", static_cast<long long>(back.count()));

  // open() double-clicks a row of the library, so the library tab has to be shown again once a
  // terminal tab has taken its place.
  show_library();
  open("c-bad");
  // While there is no banner the probe's result is replaced by an empty string, so includes()
  // answers false and the wait goes on instead of throwing.
  ASSERT_TRUE(app_->wait_for("(window.__hzTerm.banner('c-bad') || '').includes('Session interrompue — Authentification refusée')",
                             15s)
                  .ok())
      << screen("c-bad");
  EXPECT_TRUE(app_->wait_for("window.__hzTerm.tabStatus('c-bad') === 'error'", 2s).ok());
}

// The host facts bar fills from the session's own connection, and a command saved in the command
// panel runs in the terminal on Enter; keys come from the X server.
TEST_F(TerminalWindowTest, HostFactsBarFillsAndASavedCommandRunsOnEnter) {
  unlock_with(Json::array({connection("c-facts", "faits", sshd_->port(), user_->name(), user_->password())}));
  open("c-facts");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.tabStatus('c-facts') === 'connected' && "
                             "window.__hzTerm.text('c-facts').includes('Session établie')",
                             15s)
                  .ok())
      << screen("c-facts");
  // Timing starts once the session is up, so the limit below applies to collecting and showing the
  // facts and leaves out the login.
  const auto established = Clock::now();
  const std::string bar = "document.querySelector('.session-view[data-connection-id=\"c-facts\"] .hostbar')";
  // The item's name comes in as the script's first argument, so one expression serves all three
  // reads. A missing bar or item gives an empty string, which then fails the checks on its content
  // with a readable message.
  const std::string item = bar + "?.querySelector('[data-item=\"' + arguments[0] + '\"]')?.textContent ?? ''";
  EXPECT_TRUE(app_->wait_for(bar + " && ['ip', 'os', 'mem'].every(k => " + bar +
                                 ".querySelector(`[data-item=\"${k}\"]`))",
                             10s)
                  .ok());
  const auto filled = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - established);
  EXPECT_LT(filled.count(), 10000);
  auto ip = app_->execute("return " + item + ";", Json::array({"ip"}));
  auto os = app_->execute("return " + item + ";", Json::array({"os"}));
  auto mem = app_->execute("return " + item + ";", Json::array({"mem"}));
  ASSERT_TRUE(ip.ok() && os.ok() && mem.ok());
  // textContent joins the label and the value without a space, hence "IP" directly followed by the
  // address. The second half rejects a loopback address, which would say nothing useful about the
  // host even though the test connects through it.
  EXPECT_TRUE(std::regex_search(ip->get<std::string>(), std::regex("^IP[0-9a-f.:]+")) &&
              ip->get<std::string>().find("IP127.") == std::string::npos)
      << ip->dump();
  EXPECT_NE(os->get<std::string>().find("Debian"), std::string::npos) << os->dump();
  // The label is again glued to the number: "RAM37 %" matches, while "RAM %" or a value with
  // decimals does not.
  EXPECT_TRUE(std::regex_search(mem->get<std::string>(), std::regex("^RAM\\d+\\s%$"))) << mem->dump();

  // A new saved command, typed and submitted with Ctrl+Enter in the panel's form.
  ASSERT_TRUE(app_->execute(R"JS(
    const view = document.querySelector('.session-view[data-connection-id="c-facts"]');
    [...view.querySelectorAll('.session-toolbar button')].find(b => b.textContent.trim() === 'Commandes').click();
    return true;
  )JS")
                  .ok());
  ASSERT_TRUE(app_->wait_for("document.querySelector('.command-panel')", 5s).ok());
  ASSERT_TRUE(app_->execute(R"JS(
    [...document.querySelectorAll('.command-panel button')].find(b => b.textContent.includes('Nouvelle commande')).click();
    return true;
  )JS")
                  .ok());
  // The keys go to whatever has the focus, so the form must have put it in the name field before
  // the first one is sent.
  ASSERT_TRUE(app_->wait_for("document.activeElement?.getAttribute('aria-label') === 'Nom de la commande'", 5s).ok());
  // The X server's keys reach the page a little after xdotool ends: wait for them before moving on.
  type("Reponse", false);
  ASSERT_TRUE(app_->wait_for("document.activeElement?.value === 'Reponse'", 5s).ok());
  ASSERT_TRUE(app_->execute("document.querySelector('.command-panel textarea').focus(); return true;").ok());
  type("echo repon''se-$((6*7))", false);
  // The whole command must be in the field before Ctrl+Enter, or a shortened command could be
  // saved. The comparison is with the unexpanded text, since the page must store it as typed.
  ASSERT_TRUE(app_->wait_for("document.activeElement?.value === \"echo repon''se-$((6*7))\"", 5s).ok());
  hz::e2e::Env env{{"DISPLAY", display_->name()}};
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "key", "ctrl+Return"}, env, 5s).value(), 0);
  // The form's textarea is gone and the first row bears the new name: both are needed, as the form
  // closing alone would not show that the command was kept.
  ASSERT_TRUE(app_->wait_for("!document.querySelector('.command-panel textarea') && "
                             "document.querySelector('.command-panel .snippet-row .snippet-name')?.textContent === 'Reponse'",
                             5s)
                  .ok())
      << app_->execute("const p = document.querySelector('.command-panel'); return [p?.innerText, "
                       "p?.querySelector('textarea')?.value, p?.querySelector('input')?.value];")
             ->dump();

  // Enter on the saved command's row runs it in the terminal.
  ASSERT_TRUE(app_->execute("document.querySelector('.command-panel .snippet-row').focus(); return true;").ok());
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "key", "Return"}, env, 5s).value(), 0);
  // The shell turns repon''se-$((6*7)) into reponse-42, a text that appears neither in the saved
  // command nor in its echo, so this row can only be output.
  EXPECT_TRUE(app_->wait_for("window.__hzTerm.rows('c-facts').includes('reponse-42')", 10s).ok()) << screen("c-facts");
}

// nano FILE in the terminal opens the integrated editor (Monaco under the window's policy);
// typing and Ctrl+S write the file on the server, closing gives the terminal back.
TEST_F(TerminalWindowTest, NanoOpensTheEditorWhichSavesOnTheServer) {
  // The process id keeps simultaneous runs apart. The sshd runs on this same machine, so the test
  // can read and remove the file directly instead of going through SSH.
  const std::filesystem::path file = "/tmp/hz-editor-e2e-" + std::to_string(::getpid()) + ".txt";
  std::filesystem::remove(file);
  unlock_with(Json::array({connection("c-ed", "éditeur", sshd_->port(), user_->name(), user_->password())}));
  open("c-ed");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.tabStatus('c-ed') === 'connected'", 15s).ok()) << screen("c-ed");
  // The script goes in once the prompt has been quiet; wait until the shell runs what is typed.
  focus("c-ed");
  type("echo pr''et");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.rows('c-ed').includes('pret')", 15s).ok()) << screen("c-ed");
  // The pause keeps the prompt quiet after the echo, so that the script can go in before nano is
  // typed. It is a fixed time because the test has no visible sign to wait for here.
  std::this_thread::sleep_for(1500ms);
  type("nano " + file.string());
  const std::string pane = "document.querySelector('.session-view[data-connection-id=\"c-ed\"] .remote-editor')";
  ASSERT_TRUE(app_->wait_for(pane + " && " + pane + ".querySelector('.monaco-editor .view-lines')", 20s).ok())
      << screen("c-ed") << "\n" << app_->execute("return document.body.innerText;")->dump();
  EXPECT_TRUE(app_->wait_for(pane + ".textContent.includes('nouveau fichier')", 2s).ok());
  // The editor can be drawn before it takes the keyboard. Without this wait the first letters
  // could go to the terminal and be missing from the file.
  ASSERT_TRUE(app_->wait_for("document.activeElement && document.activeElement.closest('.monaco-editor')", 5s).ok());
  type("bonjour depuis Monaco", false);
  hz::e2e::Env env{{"DISPLAY", display_->name()}};
  ASSERT_EQ(hz::e2e::run_to_end({"xdotool", "key", "ctrl+s"}, env, 5s).value(), 0);
  // The keys and Ctrl+S return before the page has acted on them, so the file is read only after
  // the status says it is saved.
  ASSERT_TRUE(app_->wait_for(pane + ".querySelector('.remote-editor-status.status-saved')?.textContent === 'Enregistré'", 15s).ok())
      << app_->execute("return " + pane + ".textContent;")->dump();
  // The comparison is exact, so it also checks that saving adds no final newline and loses no
  // characters.
  EXPECT_EQ(read_file(file), "bonjour depuis Monaco");

  ASSERT_TRUE(app_->execute("[..." + pane + ".querySelectorAll('button')].find(b => b.textContent === 'Fermer').click(); return true;").ok());
  // Both the pane and the class that marks the editing layout must be gone before the terminal is
  // focused, or the keys below could still go to the editor.
  ASSERT_TRUE(app_->wait_for("!" + pane + " && !document.querySelector('.ssh-main-editing')", 10s).ok());
  focus("c-ed");
  type("echo re''tour");
  EXPECT_TRUE(app_->wait_for("window.__hzTerm.rows('c-ed').includes('retour')", 10s).ok()) << screen("c-ed");
  std::filesystem::remove(file);
}

// Output through a `cat` and the echo of keys typed meanwhile in the pane beside it, the echo read
// from the screen's pixels (key press through XTEST to changed pixels under Xvfb). Only that the
// output ends and the keys echo is checked; the figures go to standard output. HZ_MEASURE=1 makes
// the file 100 MiB (24 MiB otherwise); bench/terminal_window_bench compares with native terminals.
TEST_F(TerminalWindowTest, ThroughputOfCatAndEchoLatencyMeanwhile) {
  // base64 turns 3 bytes into 4, so 18874368 random bytes become 25165824, which is 24 MiB, and
  // 78643200 become 104857600, which is 100 MiB. Line breaks add a little more.
  const long long bytes = std::getenv("HZ_MEASURE") ? 78643200 : 18874368;
  const auto big = user_->home() / "gros.txt";
  // base64 keeps the output printable, since raw random bytes would contain control sequences that
  // change the terminal's state. The file is written by the test's own user and then handed to the
  // SSH user, who has to read it.
  ASSERT_EQ(hz::test::run_program({"/bin/sh", "-c", "head -c " + std::to_string(bytes) + " /dev/urandom | base64 > '" +
                                                         big.string() + "' && chown " + user_->name() + " '" +
                                                         big.string() + "'"}),
            0);
  const double mib = static_cast<double>(std::filesystem::file_size(big)) / (1024.0 * 1024.0);
  auto watch = hz::e2e::ScreenWatch::open(display_->name());
  ASSERT_TRUE(watch.ok()) << watch.message();
  auto& screen_watch = **watch;

  unlock_with(Json::array({connection("c-cat", "flux", sshd_->port(), user_->name(), user_->password()),
                           connection("c-echo", "écho", sshd_->port(), user_->name(), user_->password())}));
  open("c-cat");
  show_library();
  open("c-echo");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.tabStatus('c-cat') === 'connected' && "
                             "window.__hzTerm.tabStatus('c-echo') === 'connected'",
                             15s)
                  .ok());
  // Side by side, so both terminals draw while cat runs.
  ASSERT_TRUE(app_->execute(R"JS(
    const tab = document.querySelector('.tab[data-connection-id="c-echo"]');
    tab.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 50, clientY: 50}));
    const item = [...document.querySelectorAll('.context-menu [role=menuitem]')].find(i => i.textContent.includes('flux'));
    item.click();
    return true;
  )JS")
                  .ok());
  ASSERT_TRUE(app_->wait_for("document.querySelector('.session-view.split-left')", 5s).ok());
  auto window = screen_watch.find_window("^Halvex Zuvova$", 5s);
  ASSERT_TRUE(window.ok()) << window.message();

  // The shell answers in the echo pane before any key is timed.
  std::this_thread::sleep_for(500ms);  // the split has just refitted both terminals
  focus("c-echo");
  type("echo pr''et");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.rows('c-echo').includes('pret')", 15s).ok()) << screen("c-echo");

  // Key press to changed pixels in the cursor's row; what changes by itself there (the blinking
  // cursor) is watched first and left out. Every key waits for its echo before the next one.
  auto cursor_row = [&]() -> hz::e2e::Rect {
    // The probe gives the row as x, y, width and height inside the page, so the window's position
    // on the screen is added before pixels are read. It is asked again for each key. On failure
    // the empty rectangle has no width, which stops echo_keys.
    auto origin = screen_watch.client_rect(*window);
    auto r = app_->execute("return window.__hzTerm.cursorRow('c-echo');");
    if (!origin.ok() || !r.ok() || !r->is_array()) return {};
    return {origin->x + int((*r)[0].get<double>()), origin->y + int((*r)[1].get<double>()),
            int((*r)[2].get<double>()), std::max(1, int((*r)[3].get<double>()))};
  };
  // Splitting at "q" gives one piece more than there are letters: "aqbq" gives three pieces, hence
  // two. Joining the rows first keeps the count right when the typed line wraps.
  const std::string shown_q = "window.__hzTerm.rows('c-echo').join('').split('q').length - 1";
  // Appends one time in milliseconds for each key whose echo was seen, and stops at the first that
  // fails. The callers find a failure by comparing the size of out with the number of keys they
  // asked for.
  auto echo_keys = [&](int keys, std::vector<double>& out) {
    auto counted = app_->execute("return " + shown_q + ";");
    // Letters already on the screen are counted first, so only new ones satisfy the wait after
    // each key. With a base of 5, the first key waits for 6 and the second for 7.
    const int base = counted.ok() && counted->is_number() ? counted->get<int>() : 0;
    for (int i = 0; i < keys; ++i) {
      const auto row = cursor_row();
      if (row.width <= 0) return;
      const auto still = screen_watch.settle(row, 700ms);
      const auto sent = screen_watch.press("q");
      const auto shown = screen_watch.wait_change(row, still, 5s);
      if (!shown) return;
      out.push_back(std::chrono::duration<double, std::milli>(*shown - sent).count());
      // The page has the key too before the next one (the DOM follows the pixels' frame).
      (void)app_->wait_for(shown_q + " >= " + std::to_string(base + i + 1), 5s);
    }
  };
  ASSERT_TRUE(app_->execute("return window.__hzTerm.hopProbe('c-echo');").ok());
  std::vector<double> rest;
  echo_keys(5, rest);
  ASSERT_EQ(rest.size(), 5u) << screen("c-echo");
  // Read before the cat starts, so these page-side times belong to the keys typed at rest and can
  // be set beside the first median.
  auto hops = app_->execute("return window.__hzTerm.hops();");
  screen_watch.press("u", true);
  std::sort(rest.begin(), rest.end());

  // The cat starts in the other pane; the focus moves only once the page has had its Enter.
  focus("c-cat");
  // The mark is set before the command is typed, so a quick cat cannot end unobserved. The typed
  // line contains $((6*7)), so FIN-42 appears only when the echo after the cat runs.
  auto mark = app_->execute("return window.__hzTerm.timeUntil('c-cat', 'FIN-42');");
  ASSERT_TRUE(mark.ok());
  type("cat gros.txt; echo FIN-$((6*7))");
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.started(" + mark->dump() + ")", 20s).ok());
  focus("c-echo");
  std::vector<double> lat;
  echo_keys(8, lat);
  // A mark that is still null after the last key means the cat was running throughout the
  // measurement. Otherwise some keys may have been timed on an idle terminal, and the printed line
  // says so.
  auto unfinished = app_->execute("return window.__hzTerm.mark(arguments[0]) === null;", Json::array({*mark}));
  const bool cat_still_ran = unfinished.ok() && *unfinished == true;
  ASSERT_TRUE(app_->wait_for("window.__hzTerm.mark(" + mark->dump() + ") !== null", 300s).ok());
  auto ms = app_->execute("return window.__hzTerm.mark(arguments[0]);", Json::array({*mark}));
  ASSERT_TRUE(ms.ok());
  const double seconds = ms->get<double>() / 1000.0;
  std::sort(lat.begin(), lat.end());
  std::printf("cat of %.1f MiB: %.2f s, %.1f MiB/s in the terminal\n", mib, seconds, mib / seconds);
  // The values are sorted, so the middle index is the median and the last the worst. Of five
  // values, index 2 is taken; of eight, index 4, the upper of the two in the middle.
  std::printf("echo to pixels at rest (%zu keys): median %.0f ms, worst %.0f ms\n", rest.size(), rest[rest.size() / 2],
              rest.back());
  if (!lat.empty())
    std::printf("echo to pixels during the cat (%zu keys%s): median %.0f ms, worst %.0f ms\n", lat.size(),
                cat_still_ran ? "" : ", the cat ended meanwhile", lat[lat.size() / 2], lat.back());
  if (hops.ok() && hops->is_array()) {
    std::vector<double> dom;
    for (const auto& h : *hops)
      if (h.contains("key") && h.contains("dom")) dom.push_back(h["dom"].get<double>() - h["key"].get<double>());
    std::sort(dom.begin(), dom.end());
    if (!dom.empty())
      std::printf("echo at rest, keydown to the terminal's rows changed: median %.1f ms (the rest is painting)\n",
                  dom[dom.size() / 2]);
  }
  RecordProperty("cat_mib_per_s", std::to_string(mib / seconds));
  // The floor is far below any useful speed, so a slow machine passes; at 0.2 MiB/s, 24 MiB would
  // take two minutes.
  EXPECT_GT(mib / seconds, 0.2);
  EXPECT_EQ(lat.size(), 8u) << screen("c-echo");
}

}  // namespace
