#pragma once
// Hands one RDP connection of the open vault to the system's RDP client (xfreerdp): a private
// temporary ".rdp" file, the password on the client's standard input, the file removed 30 s later.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "vault/app_state.hpp"
#include "vault/records.hpp"

namespace hz {

inline constexpr std::string_view kNotRdpText = "seules les connexions RDP ont un lanceur externe";

struct RdpLaunchOptions {
  std::string client = "xfreerdp";
  // Where the file goes; empty: the user's private runtime folder.
  std::filesystem::path folder;
  std::chrono::milliseconds cleanup_delay{30000};
  // How long a client that is slow to read its input is given for the password.
  std::chrono::milliseconds password_deadline{10000};
};

// The ".rdp" lines, in file order. Refuses a host, user name or id holding a control character
// (a line break would add settings to the file).
Result<std::vector<std::string>> rdp_file_lines(const Connection& connection);
// "full address" value: an IPv6 address is bracketed so the client can tell the port from it.
std::string rdp_full_address(const std::string& host, std::uint32_t port);
// "halvex-<id>.rdp" when the id is letters, digits and "-" only; otherwise a random token.
std::string rdp_file_name(const std::string& connection_id);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The launch of launch_session: answers the LaunchedSession object.
Result<nlohmann::json> launch_session(AppState& state, const std::string& connection_id,
                                      const RdpLaunchOptions& options = {});

// Body of the clean-up thread: waits, then deletes the file (errors ignored).
void launch_cleanup(std::filesystem::path file, std::chrono::milliseconds delay);

}  // namespace hz
