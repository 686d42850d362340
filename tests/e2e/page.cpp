#include "e2e/page.hpp"

namespace hz::e2e {

using namespace std::chrono_literals;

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
)JS";

void PageTest::launch(const std::string& app_binary) {
  auto s = WebDriverSession::launch({app_binary, {}, display_->name(), sandbox_.env()});
  ASSERT_TRUE(s.ok()) << s.message();
  app_ = std::move(s.value());
  ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
}

void PageTest::run(const std::string& body) {
  if (HasFailure()) return;
  auto r = app_->execute(std::string(kPageHelpers) + body);
  ASSERT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
}

Json PageTest::value(const std::string& body) {
  if (HasFailure()) return Json();
  auto r = app_->execute(std::string(kPageHelpers) + body);
  EXPECT_TRUE(r.ok()) << r.message() << "\nscript: " << body;
  return r.ok() ? *r : Json();
}

void PageTest::wait(const std::string& expr, std::chrono::milliseconds limit) {
  if (HasFailure()) return;
  auto s = app_->wait_for(std::string("!!(() => {") + kPageHelpers + "return " + expr + "; })()", limit);
  ASSERT_TRUE(s.ok()) << s.message() << "\nwaiting for: " << expr;
}

void PageTest::reload(const std::string& url) {
  ASSERT_TRUE(app_->navigate(url).ok());
  ASSERT_TRUE(app_->wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'").ok());
}

void PageTest::unlock_with(const std::string& password) {
  wait("document.getElementById('unlock-password')", 15s);
  run("setValue(document.getElementById('unlock-password'), " + Json(password).dump() +
      "); document.querySelector('.unlock-submit').click();");
}

Env PageTest::display_env() const {
  Env env = sandbox_.env();
  env["DISPLAY"] = display_->name();
  return env;
}

int PageTest::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_to_end(argv, display_env(), 10s);
  return r ? *r : -1;
}

}  // namespace hz::e2e
