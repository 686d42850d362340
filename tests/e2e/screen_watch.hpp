#pragma once
// Key presses through XTEST and pixels read back from the X server (XShm), for figures taken from
// what a user would see: a key's echo on the screen, the end of an output flood.
//
//   auto watch = hz::e2e::ScreenWatch::open(display->name());
//   auto win = watch->find_window("^Halvex Zuvova$");
//   auto area = watch->client_rect(*win);                 // root coordinates
//   auto still = watch->settle(area, 700ms);             // what changes by itself (a blinking cursor)
//   auto sent = watch->press("q");
//   auto shown = watch->wait_change(area, still, 2s);    // first grab showing anything else
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace hz::e2e {

using ScreenClock = std::chrono::steady_clock;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A picture of a region and the pixels that changed on their own while it was taken.
struct Stillness {
  std::vector<std::uint32_t> pixels;
  std::vector<bool> moving;
};

class ScreenWatch {
 public:
  static Result<std::unique_ptr<ScreenWatch>> open(const std::string& display);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // The first visible top-level window whose name matches the regular expression (xdotool's syntax).
  Result<unsigned long> find_window(const std::string& name_regex, std::chrono::milliseconds limit);
  // The window's area in root coordinates.
  Result<Rect> client_rect(unsigned long window);
  void move(unsigned long window, int x, int y, int width, int height);
  // Gives the window the X input focus (the keys of press() go there).
  void focus(unsigned long window);

  // Presses and releases a key (an X keysym name: "q", "Return", "c" with ctrl); when it was sent.
  ScreenClock::time_point press(const std::string& keysym, bool ctrl = false);
  void type(const std::string& text);  // letters, digits and the usual shell punctuation; Return at '\n'

  // One picture of the region, 0xRRGGBB per pixel, row after row.
  const std::vector<std::uint32_t>& grab(const Rect& r);
  // Watches the region for `span`: the last picture and the pixels that moved meanwhile.
  Stillness settle(const Rect& r, std::chrono::milliseconds span);
  // The time of the first picture in which a pixel that was still differs, or none within `limit`.
  std::optional<ScreenClock::time_point> wait_change(const Rect& r, const Stillness& before,
                                                     std::chrono::milliseconds limit);
  // The time of the first picture in which the rows from `from` to 90% of the height (fractions)
  // are one colour and stay so for 300 ms: the screen was cleared and nothing is written there.
  // Every picture costs the X server a copy of the region, time the terminals drawing through it
  // lose: a long wait looks less often.
  std::optional<ScreenClock::time_point> wait_blank(const Rect& r, double from, std::chrono::milliseconds limit,
                                                    std::chrono::milliseconds every = std::chrono::milliseconds(2));
  bool blank(const Rect& r, double from);

 private:
  ScreenWatch() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hz::e2e
