/*
 * Holds the clipboard, folder and link commands as thin wrappers over the platform layer. A failed
 * platform call becomes a fixed French message or, for the folder test, plain false. A link goes
 * through the full check before a process is started, so a refused one never reaches the desktop.
 */
#include "commands/utility_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/text.hpp"
#include "platform/desktop_clipboard.hpp"
#include "platform/process_spawn.hpp"

namespace hz {
namespace {

// Control characters and Unicode White_Space. A byte that is not valid UTF-8 is refused too.
bool is_refused_code_point(std::uint32_t c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the text one sequence at a time; a zero length from utf8_sequence_at ends it with a
// refusal. Empty text passes.
bool all_code_points_allowed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_at(s, i);
    if (n == 0) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    // The mask keeps the payload bits of the lead byte: for C3 A9, n is 2, the mask 0x1f, and 3 <<
    // 6 | 0x29 gives U+00E9.
    std::uint32_t cp = n == 1 ? b : b & (0xff >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (is_refused_code_point(cp)) return false;
    i += n;
  }
  return true;
}

}  // namespace

Result<std::string> clipboard_read_text() {
  auto text = read_clipboard_text();
  if (!text) return Error{std::string(kClipboardReadFailedText)};
  return std::move(*text);
}

Status clipboard_write_text(std::string_view text) {
  if (!write_clipboard_text(text)) return Error{std::string(kClipboardWriteFailedText)};
  return {};
}

bool local_is_dir(const std::string& path) {
  // A NUL would cut the path short and test another one.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // The error_code overload keeps a missing or unreadable path from throwing.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool external_url_allowed(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (url.size() > kMaxUrlBytes) return false;
  return all_code_points_allowed(url);
}

Status open_external_url(std::string_view url) {
  if (!external_url_allowed(url)) return Error{std::string(kUrlRefusedText)};
  Status started = spawn_detached({"xdg-open", std::string(url)});
  if (!started) return Error{"Ouverture du lien impossible : " + started.message()};
  return {};
}

}  // namespace hz
