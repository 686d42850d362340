#pragma once
// Reading what the agent scripts print: marker lines beginning "HALVEX_", read line by line with
// CR dropped (success is read from them, never from the remote shell's status), the last lines
// shown to the user, and secrets kept out of any text that is kept or shown.
#include <cstddef>
#include <string>
#include <string_view>

namespace hz {

inline constexpr std::string_view kAgentMarkerPrefix = "HALVEX_";

// What a check script reported about root.
enum class SudoMode { root, sudo, sudo_password, no_root };

// Whether some line of the output, CR and surrounding blanks dropped, is exactly marker.
bool has_marker_line(std::string_view output, std::string_view marker);
// Root, then SudoPassword, then Sudo, else NoRoot.
SudoMode sudo_mode_from_markers(std::string_view output);
// The last n lines that are no markers, CR before LF dropped, joined with LF; may be empty.
std::string last_lines(std::string_view text, std::size_t n);
// Every occurrence of secret replaced by a mask.
std::string scrub_secret(std::string text, std::string_view secret);

}  // namespace hz
