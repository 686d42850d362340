#pragma once
// The desktop clipboard as text, through GTK. Call on the GTK thread.
#include <optional>
#include <string>
#include <string_view>

namespace hz {

// The clipboard's text; empty when it holds no text (or GTK has no display).
std::optional<std::string> read_clipboard_text();
// Owns the clipboard with text as its only content and hands it to the clipboard manager, so the
// text stays after the program ends. False when GTK has no display.
bool write_clipboard_text(std::string_view text);

}  // namespace hz
