/*
 * Drives the program on two levels: scripts sent through the WebDriver session for the page, and
 * xdotool key presses for the native dialogs, which scripts in the page can't reach. launch comes
 * first, because it fills app_, and it needs the display the suite has started. run, value and
 * wait put the helpers before the caller's script and do nothing once the test has a failure, so a
 * test can chain steps without checking each one. The canvas readers skip both and still work
 * after a failure, for use in messages.
 */
#include "e2e/page.hpp"

#include <thread>

namespace hz::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This text is pasted before each script, so the helpers live only as long as that script. Those
// built on need throw with the missing name, while named and sbRow give undefined. setValue calls
// the prototype's value setter because React tracks the value on the element itself, and would
// ignore the event after a plain assignment. field tries the label's target, then a control inside
// the label, then an aria-label.
const char* const kPageHelpers = R"JS(
const all = (sel) => [...document.querySelectorAll(sel)];
const nameOf = (e) => (e.getAttribute('aria-label') || e.textContent || '').trim();
const named = (sel, name) => all(sel).find((e) => nameOf(e) === name);
const need = (e, what) => { if (!e) throw new Error('introuvable : ' + what); return e; };
const button = (name) => need(named('button,[role=menuitem]', name), name);
const field = (label) => {
  const l = all('label').find((x) => x.textContent.trim().startsWith(label));
  return need(l && (document.getElementById(l.htmlFor) || l.querySelector('input,select,textarea')) ||
              all('input,select,textarea').find((e) => e.getAttribute('aria-label') === label), label);
};
const setValue = (el, v) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
};
const menuOn = (el) => {
  const r = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 8, clientY: r.top + 8 }));
};
const alertText = () => (document.querySelector('[role=alert]') || {}).textContent || '';
const folderRow = (name) => need(all('[data-folder-drop]').find((r) => r.querySelector('.folder-name')?.textContent === name), name);
const connRow = (name) => need(all('[data-conn-id]').find((r) => r.querySelector('.conn-name')?.textContent === name), name);
const toastTexts = () => all('.toast-message').map((t) => t.textContent);
// The "Fichiers" view of an SSH tab.
const sb = () => need(document.querySelector('.sftp-browser'), 'le navigateur de fichiers');
const sbButton = (name) => need([...sb().querySelectorAll('button')].find((b) => nameOf(b) === name), name);
const sbRow = (name) => all('.sftp-row').find((r) => r.querySelector('.sftp-name-text').textContent === name);
const sbPath = () => (document.querySelector('.sftp-path') || {}).textContent;
)JS";

void PageTest::launch(const std::string& app_binary) {
  auto s = WebDriverSession::launch({app_binary, {}, display_->name(), sandbox_.env()});
  ASSERT_TRUE(s.ok()) << s.message();
  app_ = std::move(s.value());
  // The document can be complete before the bridge is there, or the other way round, so both are
  // awaited before a test calls the program.
  ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
}

void PageTest::run(const std::string& body) {
  // HasFailure also counts EXPECT failures, so a non-fatal mismatch stops the later steps too.
  if (HasFailure()) return;
  auto r = app_->execute(std::string(kPageHelpers) + body);
  ASSERT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
}

Json PageTest::value(const std::string& body) {
  if (HasFailure()) return Json();
  auto r = app_->execute(std::string(kPageHelpers) + body);
  // ASSERT needs a function returning void, so this is an EXPECT, and the caller gets null on
  // failure.
  EXPECT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
  return r.ok() ? *r : Json();
}

void PageTest::wait(const std::string& expr, std::chrono::milliseconds limit) {
  if (HasFailure()) return;
  // The helpers are statements but wait_for takes an expression, hence the function called on the
  // spot. The !! turns a found element into true, so expr may simply be a querySelector; it must
  // be a single expression, as it follows "return".
  auto s = app_->wait_for(std::string("!!(() => {") + kPageHelpers + "return " + expr + "; })()", limit);
  ASSERT_TRUE(s.ok()) << s.message() << "\nwaiting for: " << expr;
}

void PageTest::reload(const std::string& url) {
  ASSERT_TRUE(app_->navigate(url).ok());
  ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
}

void PageTest::unlock_with(const std::string& password) {
  wait("document.getElementById('unlock-password')", 15s);
  // dump writes the password as a quoted, escaped string literal, so quotes or backslashes in it
  // can't break the script.
  run("setValue(document.getElementById('unlock-password'), " + Json(password).dump() +
      "); document.querySelector('.unlock-submit').click();");
}

Env PageTest::display_env() const {
  Env env = sandbox_.env();
  // Set after the sandbox's variables, so that xdotool acts on the private display whatever they
  // hold.
  env["DISPLAY"] = display_->name();
  return env;
}

int PageTest::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_to_end(argv, display_env(), 10s);
  // -1 stands for no exit status at all and can't be mistaken for a real one, which is never
  // negative.
  return r ? *r : -1;
}

bool PageTest::wait_for_window(const std::string& title_pattern, bool shown, std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit;;) {
    // xdotool search exits with 0 when a window matches; any other result counts as no window. The
    // search comes before the deadline check, so a limit of 0 ms still looks once.
    if ((xdotool({"search", "--onlyvisible", "--name", title_pattern}) == 0) == shown) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

void PageTest::answer_save_dialog(const std::string& path, const std::string& title_pattern) {
  type_into_dialog(title_pattern, path, false);
}

void PageTest::choose_in_dialog(const std::string& title_pattern, const std::string& path) {
  type_into_dialog(title_pattern, path, true);
}

// A dialog still there after Return gets the path again, waited for a little longer each time:
// GTK ignores Return in a save dialog until it has read the typed folder, and in a folder dialog
// the completion it appends late (a trailing "/") takes the Return into the folder instead.
void PageTest::type_into_dialog(const std::string& title_pattern, const std::string& path, bool folder) {
  if (HasFailure()) return;
  ASSERT_TRUE(wait_for_window(title_pattern, true, 20s)) << "no dialog " << title_pattern;
  // The waits grow from 1 to 5 seconds, up to 15 seconds in all after the keys.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (wait_for_window(title_pattern, false, 0ms)) return;  // the last Return was taken after all
    // The window found by search is handed on to windowactivate in the same command, and --sync
    // waits until it is active, so the keys that follow go to the dialog.
    ASSERT_EQ(xdotool({"search", "--onlyvisible", "--name", title_pattern, "windowactivate", "--sync"}), 0);
    // The file list of a folder dialog has the focus: a typed "/" opens the location field
    // (and is only one more character once that field has it).
    if (folder) {
      ASSERT_EQ(xdotool({"key", "slash"}), 0);
    }
    // Ctrl+A selects what the field holds, so the path replaces the slash or an earlier attempt.
    // type takes the remaining arguments as text, which is why the next keys need a command of
    // their own.
    ASSERT_EQ(xdotool({"key", "ctrl+a", "type", "--delay", "10", path}), 0);
    // Delete drops a completion that GTK shows selected after the caret.
    ASSERT_EQ(xdotool({"key", "Delete", "Return"}), 0);
    if (wait_for_window(title_pattern, false, std::chrono::seconds(attempt))) return;
  }
  FAIL() << "the dialog " << title_pattern << " did not take " << path;
}

// x and y travel as script arguments. The spread turns the typed array of pixel bytes into a plain
// array, which comes back as a JSON list comparable with the expected colour.
Json PageTest::canvas_pixel(int x, int y) {
  auto r = app_->execute(
      "const c = document.querySelector('.rdp-canvas'); if (!c || !c.width) return null;"
      "return [...c.getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data];",
      Json::array({x, y}));
  return r.ok() ? *r : Json();
}

bool PageTest::wait_for_canvas_centre(const Json& rgba, std::chrono::milliseconds limit, Json* seen) {
  Json centre;
  for (auto deadline = Clock::now() + limit;;) {
    auto size = app_->execute("const c = document.querySelector('.rdp-canvas'); return c && c.width ? [c.width, c.height] : null;");
    // The size is read again in each round because the canvas may appear or change meanwhile; at
    // 1280 by 800 the pixel read is (640, 400).
    if (size.ok() && size->is_array()) centre = canvas_pixel((*size)[0].get<int>() / 2, (*size)[1].get<int>() / 2);
    // Leaving before the sleep keeps centre as the last value read, the one compared and handed to
    // seen.
    if (centre == rgba || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  if (seen) *seen = centre;
  return centre == rgba;
}

}  // namespace hz::e2e
