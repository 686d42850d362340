#pragma once
// Small commands that belong to no feature: clipboard text, the local folder test, external links.
// All run on the GTK thread.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hz {

inline constexpr std::string_view kClipboardReadFailedText = "Presse-papiers vide ou illisible";
inline constexpr std::string_view kClipboardWriteFailedText = "Écriture dans le presse-papiers impossible";
inline constexpr std::string_view kUrlRefusedText = "Lien non pris en charge";
inline constexpr std::size_t kMaxUrlBytes = 2048;

Result<std::string> clipboard_read_text();
Status clipboard_write_text(std::string_view text);
// Follows links; any failure of the look-up answers false.
bool local_is_dir(const std::string& path);
// Only lower-case http(s) links of at most 2048 bytes without control or white-space characters.
bool external_url_allowed(std::string_view url);
// Opens the link with "xdg-open <url>" as an argument vector; does not wait for it.
Status open_external_url(std::string_view url);

}  // namespace hz
