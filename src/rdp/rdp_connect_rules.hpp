#pragma once
// The pure rules of an RDP connection attempt: what rdp_open reads and copies out of the vault,
// the desktop size it asks for, the client settings it hands the protocol library, the
// credential guard, the error texts and the certificate fingerprint. No network here.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "vault/app_state.hpp"
#include "vault/records.hpp"

namespace hz {

struct RdpOpenOptions {
  std::string connection_id;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::optional<std::uint32_t> scale;
};
// Numbers as the input reader takes them: whole integers in range; other keys ignored.
Result<RdpOpenOptions> read_rdp_open_options(const nlohmann::json& value);

struct RdpTarget {
  std::string host;  // as stored, not trimmed
  std::uint16_t port = 0;
  std::string username;
  SecretString password;
  bool clipboard = false;
  RdpSecurityMode security = RdpSecurityMode::Auto;
  std::uint8_t fps = 30;
};

// Copies the record under the vault's lock: "état interne corrompu", "la base est verrouillée",
// "connexion introuvable dans la base", "port invalide".
Result<RdpTarget> resolve_rdp_target(AppState& state, std::string_view connection_id);
// Absent 30; else held to 5..60.
std::uint8_t rdp_frame_rate(std::optional<std::uint8_t> fps);
// Modes "auto" and "nla" need a user name that is not blank and a password that is not empty.
Status rdp_credential_guard(const RdpTarget& target);

// 200..4096, made even; 200..4096; 100..500 or 0 (none).
std::uint16_t rdp_request_width(std::uint16_t width);
std::uint16_t rdp_request_height(std::uint16_t height);
std::uint32_t rdp_request_scale(std::optional<std::uint32_t> scale);

struct RdpUserName {
  std::optional<std::string> domain;
  std::string user;
};
// Split at the first "\" unless it is the first or the last character; "u@d" goes whole.
RdpUserName split_rdp_username(std::string_view username);

// Every value the program sets on the RDP client.
struct RdpConnectorConfig {
  RdpUserName credentials;
  SecretString password;
  bool offer_tls = true;
  bool offer_nla = true;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t scale = 0;  // 0: none
  std::string client_name = "halvex-remote";
  std::string client_dir = "C:\\Windows\\System32\\mstscax.dll";
  std::uint32_t client_build = 0;
  std::uint32_t keyboard_type = 4;
  std::uint32_t keyboard_subtype = 0;
  std::uint32_t keyboard_function_keys = 12;
  std::uint32_t keyboard_layout = 0;
  std::uint32_t performance_flags = 0x87;
  std::uint32_t os_major_type = 1;
  bool autologon = true;
  bool audio_playback = false;
  bool server_pointer = true;
  bool software_pointer = true;
  bool clipboard = false;
};
RdpConnectorConfig build_rdp_connector_config(const RdpTarget& target, std::uint16_t width, std::uint16_t height,
                                              std::uint32_t scale);

std::string map_rdp_tcp_error(const std::error_code& error);

// What failed in the negotiation, CredSSP or the rest of the sequence.
struct RdpConnectFailure {
  enum class Kind { negotiation_refused, access_denied, other } kind = Kind::other;
  std::uint32_t failure_code = 0;  // RDP_NEG_FAILURE's failureCode, for negotiation_refused
  std::string description;         // the library's own words
};
std::string map_rdp_connect_error(const RdpConnectFailure& failure);

// SHA-256 of the DER certificate, 32 upper-case hex pairs joined by ":".
std::string certificate_fingerprint_text(std::span<const std::uint8_t> der);

inline constexpr std::string_view kRdpTimeoutText = "Hôte injoignable (délai dépassé)";

}  // namespace hz
