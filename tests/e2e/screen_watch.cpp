/*
 * Drives an X display as a user would and reads its pixels back, so a test can time the gap
 * between a key press and what it draws. Input and pixel reads share one Xlib connection, while
 * window search and activation go through xdotool, given the same display name. grab() is the base
 * of the measuring calls: settle(), wait_change() and blank() compare its pictures, and
 * wait_blank() polls blank(). They share one image and one pixel buffer, so each grab overwrites
 * the last, and settle() must run before wait_change() to supply its reference.
 */
#include "e2e/screen_watch.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <thread>

#include "e2e/harness.hpp"

// After our headers: Xlib defines Status and Bool as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#undef Bool

namespace hz::e2e {

using namespace std::chrono_literals;

struct ScreenWatch::Impl {
  Display* display = nullptr;
  std::string name;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  // The server lets go of the segment first, and XSync waits until it has. XDestroyImage frees
  // only the image structure for shared memory, so the mapping is undone separately through shm.
  void drop_image() {
    if (!image) return;
    XShmDetach(display, &shm);
    XSync(display, False);
    XDestroyImage(image);
    ::shmdt(shm.shmaddr);
    image = nullptr;
  }
  bool make_image(int w, int h) {
    drop_image();
    const int screen = DefaultScreen(display);
    image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
                            &shm, w, h);
    if (!image) return false;
    // Sized from bytes_per_line, which includes row padding, not from the width.
    shm.shmid = ::shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    shm.shmaddr = image->data = static_cast<char*>(::shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    // XShmAttach only queues a request; this round trip lets the server attach before the id is
    // marked for removal.
    XSync(display, False);
    // Marked for removal now: it goes with the last detach, even if this process dies.
    ::shmctl(shm.shmid, IPC_RMID, nullptr);
    // Recorded only on success: grab() compares them with the next request to decide whether the
    // image can be reused.
    width = w;
    height = h;
    return true;
  }
  ~Impl() {
    if (!display) return;
    drop_image();
    XCloseDisplay(display);
  }
};

Result<std::unique_ptr<ScreenWatch>> ScreenWatch::open(const std::string& display) {
  std::unique_ptr<ScreenWatch> w(new ScreenWatch());
  w->impl_ = std::make_unique<Impl>();
  w->impl_->name = display;
  w->impl_->display = XOpenDisplay(display.c_str());
  // On this and the later error returns, w is destroyed and ~Impl closes the connection if it was
  // opened.
  if (!w->impl_->display) return make_error("écran X " + display + " inaccessible");
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(w->impl_->display, &ev, &err, &major, &minor)) return make_error("XTEST absent");
  if (!XShmQueryExtension(w->impl_->display)) return make_error("MIT-SHM absent");
  return w;
}

ScreenWatch::~ScreenWatch() = default;

Result<unsigned long> ScreenWatch::find_window(const std::string& name_regex, std::chrono::milliseconds limit) {
  const auto until = ScreenClock::now() + limit;
  for (;;) {
    std::string out;
    auto r = run_to_end({"xdotool", "search", "--onlyvisible", "--name", name_regex}, {{"DISPLAY", impl_->name}}, 5s,
                        &out);
    // xdotool prints one id per line and stoul stops at the line break, so the first match wins.
    if (r && *r == 0 && !out.empty()) return std::stoul(out);
    // Checked after a search, so even a zero limit gets one try.
    if (ScreenClock::now() >= until) return make_error("pas de fenêtre « " + name_regex + " »");
    std::this_thread::sleep_for(50ms);
  }
}

Result<Rect> ScreenWatch::client_rect(unsigned long window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(impl_->display, window, &a)) return make_error("fenêtre inconnue");
  int x = 0, y = 0;
  ::Window child = 0;
  // A window manager may put the window inside a frame, and the attributes' x and y are relative
  // to that parent. Translating the window's own (0, 0) to the root gives the place on the screen.
  XTranslateCoordinates(impl_->display, window, DefaultRootWindow(impl_->display), 0, 0, &x, &y, &child);
  return Rect{x, y, a.width, a.height};
}

void ScreenWatch::move(unsigned long window, int x, int y, int width, int height) {
  XMoveResizeWindow(impl_->display, window, x, y, unsigned(width), unsigned(height));
  XSync(impl_->display, False);
}

void ScreenWatch::focus(unsigned long window) {
  // Through the window manager first (it may move the focus back to the window it chose).
  (void)run_to_end({"xdotool", "windowactivate", "--sync", std::to_string(window)}, {{"DISPLAY", impl_->name}}, 5s);
  // Asks again until the server reports this window as focused, at most 50 rounds with 20 ms
  // pauses, about a second.
  for (int i = 0; i < 50; ++i) {
    XRaiseWindow(impl_->display, window);
    XSetInputFocus(impl_->display, window, RevertToPointerRoot, CurrentTime);
    XSync(impl_->display, False);
    ::Window now = 0;
    int revert = 0;
    XGetInputFocus(impl_->display, &now, &revert);
    if (now == window) return;
    std::this_thread::sleep_for(20ms);
  }
}

ScreenClock::time_point ScreenWatch::press(const std::string& keysym, bool ctrl) {
  Display* d = impl_->display;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  const KeyCode code = XKeysymToKeycode(d, sym);
  // Shift is needed when the symbol sits on the key's second level only: "A" is level 1 of the key
  // whose level 0 is "a", while "a" itself needs none.
  const bool shift = code && XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), shift_key = XKeysymToKeycode(d, XK_Shift_L);
  if (ctrl) XTestFakeKeyEvent(d, control, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_key, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_key, False, CurrentTime);
  if (ctrl) XTestFakeKeyEvent(d, control, False, CurrentTime);
  // Taken before XSync pushes out what is still queued, so a delay measured from it includes the
  // trip to the server.
  const auto sent = ScreenClock::now();
  XSync(d, False);
  return sent;
}

void ScreenWatch::type(const std::string& text) {
  for (char c : text) {
    if (c == '\n') {
      press("Return");
    } else {
      // Latin-1 keysyms equal their character codes, but press() wants names: '/' has to become
      // "slash" and ' ' "space".
      const KeySym sym = static_cast<unsigned char>(c);
      press(XKeysymToString(sym) ? XKeysymToString(sym) : std::string(1, c));
    }
    std::this_thread::sleep_for(4ms);
  }
}

// The reference points into the shared buffer and is good until the next grab; settle() copies it
// for that reason. The picture has the clamped size, which can be smaller than asked.
const std::vector<std::uint32_t>& ScreenWatch::grab(const Rect& asked) {
  auto& m = *impl_;
  // Inside the screen: X refuses a picture that passes its edge.
  const int screen = DefaultScreen(m.display);
  Rect r = asked;
  // Position first, so at least one pixel is left for the size: on a 1920 wide screen, x 1900 with
  // width 100 becomes width 20.
  r.x = std::clamp(r.x, 0, DisplayWidth(m.display, screen) - 1);
  r.y = std::clamp(r.y, 0, DisplayHeight(m.display, screen) - 1);
  r.width = std::clamp(r.width, 1, DisplayWidth(m.display, screen) - r.x);
  r.height = std::clamp(r.height, 1, DisplayHeight(m.display, screen) - r.y);
  // Same size, same image: moving the region costs no new segment. If none can be made, the
  // picture is all zeros.
  if ((m.width != r.width || m.height != r.height || !m.image) && !m.make_image(r.width, r.height)) {
    m.pixels.assign(std::size_t(r.width) * r.height, 0);
    return m.pixels;
  }
  XShmGetImage(m.display, DefaultRootWindow(m.display), m.image, r.x, r.y, AllPlanes);
  m.pixels.resize(std::size_t(r.width) * r.height);
  for (int y = 0; y < r.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(m.image->data + std::size_t(y) * m.image->bytes_per_line);
    // The top byte carries no colour and could differ between equal pixels, so it is masked out.
    for (int x = 0; x < r.width; ++x) m.pixels[std::size_t(y) * r.width + x] = row[x] & 0xffffffu;
  }
  return m.pixels;
}

Stillness ScreenWatch::settle(const Rect& r, std::chrono::milliseconds span) {
  Stillness s;
  s.pixels = grab(r);
  s.moving.assign(s.pixels.size(), false);
  // Each picture is compared with the first one, and a pixel that differed once stays marked. The
  // span must be long enough to catch a blinking cursor in both states.
  for (auto until = ScreenClock::now() + span; ScreenClock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    const auto& now = grab(r);
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != s.pixels[i]) s.moving[i] = true;
  }
  s.pixels = grab(r);
  return s;
}

std::optional<ScreenClock::time_point> ScreenWatch::wait_change(const Rect& r, const Stillness& before,
                                                                std::chrono::milliseconds limit) {
  for (auto until = ScreenClock::now() + limit; ScreenClock::now() < until;) {
    const auto& now = grab(r);
    // Read before the comparison, so the scan of the pixels does not count in the measured time.
    const auto at = ScreenClock::now();
    // Pixels are matched by index, so the region must be the one given to settle().
    for (std::size_t i = 0; i < now.size() && i < before.pixels.size(); ++i)
      if (!before.moving[i] && now[i] != before.pixels[i]) return at;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

bool ScreenWatch::blank(const Rect& r, double from) {
  const auto& now = grab(r);
  const int width = impl_->width, height = impl_->height;  // as grabbed, inside the screen
  // Down to 90%: a last row cut by the pane's edge is left out.
  const std::size_t first = std::size_t(height * from) * width;
  // With 800x400 pixels and from 0.25, rows 100 to 359 are compared: indexes 80000 up to 288000. A
  // from of 0.9 or more leaves no rows and counts as blank.
  const std::size_t last = std::min(now.size(), std::size_t(height * 0.9) * width);
  if (first >= last) return true;
  const std::uint32_t colour = now[first];
  for (std::size_t i = first; i < last; ++i)
    if (now[i] != colour) return false;
  return true;
}

std::optional<ScreenClock::time_point> ScreenWatch::wait_blank(const Rect& r, double from,
                                                               std::chrono::milliseconds limit,
                                                               std::chrono::milliseconds every) {
  // A terminal that scrolls by jumps may show a blank picture between two screenfuls: the blank
  // counts once it has held for a while.
  std::optional<ScreenClock::time_point> since;
  for (auto until = ScreenClock::now() + limit; ScreenClock::now() < until;) {
    const bool b = blank(r, from);
    const auto at = ScreenClock::now();
    // One picture that is not blank restarts the count. The result is the start of the blank, not
    // the moment it was confirmed, so the 300 ms are not in the figure, but the limit has to leave
    // room for them.
    if (!b) since.reset();
    else if (!since) since = at;
    else if (at - *since >= 300ms) return since;
    std::this_thread::sleep_for(every);
  }
  return std::nullopt;
}

}  // namespace hz::e2e
