/*
 * Converts the record enums to and from exact lower-case words and hands out default-built
 * settings. Each to_text switch names every enumerator and has no default label, and each reader
 * accepts just the words its writer produces, so protocol_from_text(to_text(p)) gives p back. A
 * new enumerator needs a line in both directions.
 */
#include "vault/records.hpp"

namespace hz {

std::string_view to_text(ConnectionProtocol p) {
  switch (p) {
    case ConnectionProtocol::Rdp: return "rdp";
    case ConnectionProtocol::Ssh: return "ssh";
    case ConnectionProtocol::Serial: return "serial";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "ssh";
}

std::string_view to_text(ConnectionOs os) {
  switch (os) {
    case ConnectionOs::Windows: return "windows";
    case ConnectionOs::Linux: return "linux";
    case ConnectionOs::Auto: return "auto";
    case ConnectionOs::Custom: return "custom";
  }
  return "auto";
}

std::string_view to_text(RdpSecurityMode m) {
  switch (m) {
    case RdpSecurityMode::Auto: return "auto";
    case RdpSecurityMode::Nla: return "nla";
    case RdpSecurityMode::Tls: return "tls";
  }
  return "auto";
}

std::optional<ConnectionProtocol> protocol_from_text(std::string_view t) {
  if (t == "rdp") return ConnectionProtocol::Rdp;
  if (t == "ssh") return ConnectionProtocol::Ssh;
  if (t == "serial") return ConnectionProtocol::Serial;
  // Unknown, empty or differently cased text gives nullopt: "SSH" is refused, not read as ssh.
  return std::nullopt;
}

std::optional<ConnectionOs> os_from_text(std::string_view t) {
  if (t == "windows") return ConnectionOs::Windows;
  if (t == "linux") return ConnectionOs::Linux;
  if (t == "auto") return ConnectionOs::Auto;
  if (t == "custom") return ConnectionOs::Custom;
  return std::nullopt;
}

std::optional<RdpSecurityMode> rdp_security_from_text(std::string_view t) {
  if (t == "auto") return RdpSecurityMode::Auto;
  if (t == "nla") return RdpSecurityMode::Nla;
  if (t == "tls") return RdpSecurityMode::Tls;
  return std::nullopt;
}

// The values are the structs' member initialisers, so a default is changed there.
DisplaySettings default_display_settings() { return DisplaySettings{}; }
Redirections default_redirections() { return Redirections{}; }
VaultSettings default_vault_settings() { return VaultSettings{}; }

}  // namespace hz
