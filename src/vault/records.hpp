/*
 * Holds a vault's content as one tree: VaultPayload owns the lists, and some records refer to
 * others by text id, which nothing here checks. The defaulted comparisons cover every member,
 * timestamps and secrets included, so two payloads are equal only when they match completely. An
 * unset optional is a different value from an empty text or a zero.
 */
#pragma once
// The records of a vault document. Plain values: copying one copies every text and list.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"

namespace hz {

// The enumerators' order carries no meaning in the JSON form, which uses words. A new one needs
// its word in to_text and in the matching reader; otherwise it would be written as the fallback
// word.
enum class ConnectionProtocol { Rdp, Ssh, Serial };
enum class ConnectionOs { Windows, Linux, Auto, Custom };
enum class RdpSecurityMode { Auto, Nla, Tls };

// The lower-case words the JSON form uses ("ssh", "linux", "nla", ...).
std::string_view to_text(ConnectionProtocol p);
std::string_view to_text(ConnectionOs os);
std::string_view to_text(RdpSecurityMode m);
std::optional<ConnectionProtocol> protocol_from_text(std::string_view text);
std::optional<ConnectionOs> os_from_text(std::string_view text);
std::optional<RdpSecurityMode> rdp_security_from_text(std::string_view text);

// The times are kept as text. A new vault starts with the same text in both.
struct VaultMeta {
  std::string name;
  std::string created_at;
  std::string modified_at;
  bool operator==(const VaultMeta&) const = default;
};

struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;  // none: at the root
  std::optional<std::string> color;      // "#RRGGBB"
  std::optional<std::string> modified_at;
  bool operator==(const Folder&) const = default;
};

struct DisplaySettings {
  std::string resolution = "fullscreen";
  std::optional<std::uint32_t> custom_width;
  std::optional<std::uint32_t> custom_height;
  // Eight bits wide, and commonly a character type: convert it to a wider integer before streaming
  // it, or 32 comes out as a space.
  std::uint8_t color_depth = 32;
  std::optional<std::uint8_t> fps;
  bool operator==(const DisplaySettings&) const = default;
};

struct Redirections {
  bool clipboard = true;
  bool printers = false;
  bool drives = false;
  std::optional<std::string> drive_path;
  bool operator==(const Redirections&) const = default;
};

DisplaySettings default_display_settings();
Redirections default_redirections();

// Device id -> sessions opened there; ordered by key bytes, as written.
using UsageByDevice = std::map<std::string, std::uint32_t>;

struct Connection {
  std::string id;
  std::string name;
  std::string host;
  std::uint32_t port = 0;
  ConnectionProtocol protocol = ConnectionProtocol::Ssh;
  std::string username;
  SecretString password;
  std::optional<std::string> auth_method;  // "key" selects public-key authentication
  std::optional<std::string> key_path;
  std::optional<std::string> key_id;
  // The id of a folder, not a link to it: removing the folder from its list leaves this text
  // unchanged.
  std::optional<std::string> folder_id;
  std::vector<std::string> tags;
  ConnectionOs os = ConnectionOs::Auto;
  DisplaySettings display;
  Redirections redirections;
  std::string notes;
  std::string created_at;
  std::string modified_at;
  std::optional<RdpSecurityMode> rdp_security;
  std::optional<std::uint32_t> usage_count;
  std::optional<std::string> last_used_at;
  UsageByDevice usage_by_device;
  std::optional<std::string> terminal_theme;
  std::optional<std::string> os_icon;
  std::optional<std::string> os_detected;
  bool operator==(const Connection&) const = default;
};

struct SyncConfig {
  bool enabled = false;
  std::string url;
  std::string username;
  std::string vault_id;
  SecretString password;
  bool operator==(const SyncConfig&) const = default;
};

struct NetboxConfig {
  std::string url;
  SecretString token;
  std::string tag;
  bool insecure_tls = false;
  bool operator==(const NetboxConfig&) const = default;
};

struct VaultSettings {
  std::uint32_t auto_lock_minutes = 10;
  std::string theme = "dark";
  // Unset and present with enabled false are two states, and comparison tells them apart.
  std::optional<SyncConfig> sync;
  // Has three states. Testing the optional itself asks whether a value was set, so an explicit
  // false still tests as true; read the value inside.
  std::optional<bool> auto_reconnect;
  std::optional<std::string> connection_sort;
  std::optional<std::string> terminal_theme;
  std::optional<std::uint32_t> terminal_font_size;
  std::optional<NetboxConfig> netbox;
  bool operator==(const VaultSettings&) const = default;
};

VaultSettings default_vault_settings();

// Carries just the id of what was deleted, with no field for its kind, so one list serves all the
// record types.
struct Tombstone {
  std::string id;  // of a connection, folder, snippet or SSH key
  std::string deleted_at;
  bool operator==(const Tombstone&) const = default;
};

struct HistoryEntry {
  std::string command;
  std::string at;
  bool operator==(const HistoryEntry&) const = default;
};

struct CommandHistory {
  // Ties the entries to a connection by id, so they are stored beside the connections and not
  // inside them.
  std::string connection_id;
  std::vector<HistoryEntry> entries;  // newest first once normalised
  std::vector<HistoryEntry> removed;
  std::optional<std::string> cleared_at;
  bool operator==(const CommandHistory&) const = default;
};

struct Snippet {
  std::string id;
  std::string name;
  std::string command;
  std::string created_at;
  std::string modified_at;
  bool operator==(const Snippet&) const = default;
};

struct VaultSshKey {
  std::string id;
  std::string name;
  std::string algorithm;
  std::string public_key;
  std::string fingerprint;
  std::string comment;
  // In a save coming from the front end, empty means "not sent", not "erase": restore_private_keys
  // fills it from the stored payload before anything is written.
  SecretString private_key;  // empty in every copy the front end holds
  std::string created_at;
  std::string modified_at;
  bool operator==(const VaultSshKey&) const = default;
};

// List order counts in the comparison: the same two folders in swapped order make two payloads
// unequal.
struct VaultPayload {
  VaultMeta meta;
  std::vector<Folder> folders;
  std::vector<Connection> connections;
  VaultSettings settings;
  std::vector<Tombstone> deleted;
  std::vector<Snippet> snippets;
  std::vector<CommandHistory> history;
  std::vector<VaultSshKey> ssh_keys;
  bool operator==(const VaultPayload&) const = default;
};

}  // namespace hz
