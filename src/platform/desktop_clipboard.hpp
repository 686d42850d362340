#pragma once
// The desktop clipboard through GTK: text, images (RGBA) and file lists (text/uri-list), and a
// change counter fed by GTK's owner-change signal. Every call runs on the GTK thread: from another
// thread it is handed over there and waited for (a bounded wait; no GTK loop means failure).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hz {

// The clipboard's text; empty when it holds no text (or GTK has no display).
std::optional<std::string> read_clipboard_text();
// Owns the clipboard with text as its only content and hands it to the clipboard manager, so the
// text stays after the program ends. False when GTK has no display.
bool write_clipboard_text(std::string_view text);

struct ClipboardPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, 4 bytes a pixel, no padding
};

// Local paths of the clipboard's file list (file: URIs only); none when it holds none.
std::optional<std::vector<std::string>> read_clipboard_paths();
std::optional<ClipboardPixels> read_clipboard_image();
// These three keep the program as the clipboard's owner and serve the content on demand.
bool offer_clipboard_text(std::string text);
bool offer_clipboard_image(const ClipboardPixels& image);
bool offer_clipboard_paths(const std::vector<std::string>& paths);

struct ClipboardChange {
  std::uint64_t number = 0;  // raised by every change of owner
  bool own = false;          // the latest change was one of the offers above
};
// Starts the watch on first use. None without a GTK display. A compositor that tells a program of
// changes only while it has the focus (Wayland) moves the number only then.
std::optional<ClipboardChange> clipboard_change();

}  // namespace hz
