/*
 * Cuts script output into lines as views, without copying, and reads everything from them. Success
 * and sudo mode come from whole-line matches, so a marker inside a longer line does not count; the
 * text for the user is what is left without the marker lines. Secrets are masked separately, on
 * the whole text.
 */
#include "agent/agent_markers.hpp"

#include <vector>

namespace hz {

namespace {

template <class F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
  }
}

}  // namespace

std::string last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> kept;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with(kAgentMarkerPrefix)) kept.push_back(line);
    return true;
  });
  // With 5 lines kept and n = 2, from is 3 and the last two are joined; with n = 8 it is 0 and all
  // are.
  const std::size_t from = kept.size() > n ? kept.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (i > from) out += '\n';
    out += kept[i];
  }
  return out;
}

bool has_marker_line(std::string_view output, std::string_view marker) {
  bool found = false;
  for_each_line(output, [&](std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      found = line == marker;
    }
    return !found;
  });
  return found;
}

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view kMask = "********";
  // The search resumes after the mask, so a secret made of mask characters cannot loop forever.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
    text.replace(at, secret.size(), kMask);
  return text;
}

SudoMode sudo_mode_from_markers(std::string_view output) {
  if (has_marker_line(output, "HALVEX_ROOT")) return SudoMode::root;
  if (has_marker_line(output, "HALVEX_SUDO_PASSWORD")) return SudoMode::sudo_password;
  if (has_marker_line(output, "HALVEX_SUDO")) return SudoMode::sudo;
  return SudoMode::no_root;
}

}  // namespace hz
