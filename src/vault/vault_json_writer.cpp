/*
 * Serialises vault records as JSON text, appended straight to a string the caller owns.
 * write_payload walks the payload and passes each record to its own writer, which relies on the
 * small helpers for strings, numbers, booleans and lists. Field names are literals that carry
 * their own punctuation: the first field of a record opens the brace and the later ones bring
 * their comma. The tree forms are made by writing the same text and parsing it, so both forms have
 * the same fields and leave out the same ones.
 */
#include "vault/vault_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/json_values.hpp"
#include "common/secret.hpp"

// The compact, deterministic writer: fixed key order, absent optional fields left out, so equal
// documents give equal bytes.
namespace hz {
namespace {

// N counts the closing zero of the literal, hence N - 1: "true" is an array of 5 and 4 characters
// are appended. Nothing is escaped, so this is for fixed JSON fragments and not for data.
template <std::size_t N>
void lit(std::string& out, const char (&s)[N]) {
  out.append(s, N - 1);
}

// Data strings go through here; the quotes come from append_json_string, which is why the literals
// before a call end at the colon.
void str(std::string& out, std::string_view s) { append_json_string(out, s); }

void u32(std::string& out, std::uint32_t v) { append_u64(out, v); }

void boolean(std::string& out, bool v) {
  if (v) {
    lit(out, "true");
  } else {
    lit(out, "false");
  }
}

// The key literal includes the leading comma and the colon, so a call must come after at least one
// field of the object. Only an absent value is left out: an empty string that is present is still
// written as "".
template <std::size_t N>
void opt_str(std::string& out, const char (&key)[N], const std::optional<std::string>& v) {
  if (!v) return;
  lit(out, key);
  str(out, *v);
}

// The comma goes before every item but the first, so nothing has to be removed at the end: no
// items give [], two give [x,y].
template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F&& write) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

void write_meta(std::string& out, const VaultMeta& m) {
  lit(out, "{\"name\":");
  str(out, m.name);
  lit(out, ",\"createdAt\":");
  str(out, m.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, m.modified_at);
  out += '}';
}

void write_folder(std::string& out, const Folder& f) {
  lit(out, "{\"id\":");
  str(out, f.id);
  lit(out, ",\"name\":");
  str(out, f.name);
  lit(out, ",\"parentId\":");
  // A folder without a parent keeps its parentId key with null, whereas color and modifiedAt lose
  // the key when absent.
  if (f.parent_id) {
    str(out, *f.parent_id);
  } else {
    lit(out, "null");
  }
  opt_str(out, ",\"color\":", f.color);
  opt_str(out, ",\"modifiedAt\":", f.modified_at);
  out += '}';
}

void write_display(std::string& out, const DisplaySettings& d) {
  lit(out, "{\"resolution\":");
  str(out, d.resolution);
  // Width and height are tested separately, so one may appear without the other. The required
  // colorDepth between the optional fields does not depend on them, since each literal brings its
  // own comma.
  if (d.custom_width) {
    lit(out, ",\"customWidth\":");
    u32(out, *d.custom_width);
  }
  if (d.custom_height) {
    lit(out, ",\"customHeight\":");
    u32(out, *d.custom_height);
  }
  lit(out, ",\"colorDepth\":");
  u32(out, d.color_depth);
  if (d.fps) {
    lit(out, ",\"fps\":");
    u32(out, *d.fps);
  }
  out += '}';
}

void write_redirections(std::string& out, const Redirections& r) {
  lit(out, "{\"clipboard\":");
  boolean(out, r.clipboard);
  lit(out, ",\"printers\":");
  boolean(out, r.printers);
  lit(out, ",\"drives\":");
  boolean(out, r.drives);
  opt_str(out, ",\"drivePath\":", r.drive_path);
  out += '}';
}

void write_connection(std::string& out, const Connection& c) {
  lit(out, "{\"id\":");
  str(out, c.id);
  lit(out, ",\"name\":");
  str(out, c.name);
  lit(out, ",\"host\":");
  str(out, c.host);
  lit(out, ",\"port\":");
  u32(out, c.port);
  // This literal opens the quote and the next one closes it. The word from to_text is copied
  // unescaped, so the protocol words must stay free of quotes, backslashes and control characters;
  // the same holds for os and rdpSecurity.
  lit(out, ",\"protocol\":\"");
  out += to_text(c.protocol);
  lit(out, "\",\"username\":");
  str(out, c.username);
  lit(out, ",\"password\":");
  // From here on the output holds the password in clear, and whoever owns the string has to wipe
  // it.
  str(out, c.password.view());
  opt_str(out, ",\"authMethod\":", c.auth_method);
  opt_str(out, ",\"keyPath\":", c.key_path);
  opt_str(out, ",\"keyId\":", c.key_id);
  lit(out, ",\"folderId\":");
  if (c.folder_id) {
    str(out, *c.folder_id);
  } else {
    lit(out, "null");
  }
  lit(out, ",\"tags\":");
  list(out, c.tags, [](std::string& o, const std::string& t) { str(o, t); });
  lit(out, ",\"os\":\"");
  out += to_text(c.os);
  lit(out, "\",\"display\":");
  write_display(out, c.display);
  lit(out, ",\"redirections\":");
  write_redirections(out, c.redirections);
  lit(out, ",\"notes\":");
  str(out, c.notes);
  lit(out, ",\"createdAt\":");
  str(out, c.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, c.modified_at);
  // The closing quote is written here and not by the next literal, because the field is optional
  // and what follows may be absent too.
  if (c.rdp_security) {
    lit(out, ",\"rdpSecurity\":\"");
    out += to_text(*c.rdp_security);
    out += '"';
  }
  if (c.usage_count) {
    lit(out, ",\"usageCount\":");
    u32(out, *c.usage_count);
  }
  opt_str(out, ",\"lastUsedAt\":", c.last_used_at);
  // An empty map leaves out the whole field. The keys are data, so they go through str for
  // escaping, unlike the fixed field names; two devices a and b with counts 1 and 2 give
  // {"a":1,"b":2}.
  if (!c.usage_by_device.empty()) {
    lit(out, ",\"usageByDevice\":{");
    bool first = true;
    for (const auto& [device, count] : c.usage_by_device) {
      if (!first) out += ',';
      first = false;
      str(out, device);
      out += ':';
      u32(out, count);
    }
    out += '}';
  }
  opt_str(out, ",\"terminalTheme\":", c.terminal_theme);
  opt_str(out, ",\"osIcon\":", c.os_icon);
  opt_str(out, ",\"osDetected\":", c.os_detected);
  out += '}';
}

void write_settings(std::string& out, const VaultSettings& s) {
  lit(out, "{\"autoLockMinutes\":");
  u32(out, s.auto_lock_minutes);
  lit(out, ",\"theme\":");
  str(out, s.theme);
  // The sync object is written whole or not at all: once it is present its five fields all appear,
  // even with empty strings.
  if (s.sync) {
    lit(out, ",\"sync\":{\"enabled\":");
    boolean(out, s.sync->enabled);
    lit(out, ",\"url\":");
    str(out, s.sync->url);
    lit(out, ",\"username\":");
    str(out, s.sync->username);
    lit(out, ",\"vaultId\":");
    str(out, s.sync->vault_id);
    lit(out, ",\"password\":");
    str(out, s.sync->password.view());
    out += '}';
  }
  // Tests whether a value is set, not whether it is true: a stored false is written as false, and
  // only an unset option drops the key.
  if (s.auto_reconnect) {
    lit(out, ",\"autoReconnect\":");
    boolean(out, *s.auto_reconnect);
  }
  opt_str(out, ",\"connectionSort\":", s.connection_sort);
  opt_str(out, ",\"terminalTheme\":", s.terminal_theme);
  if (s.terminal_font_size) {
    lit(out, ",\"terminalFontSize\":");
    u32(out, *s.terminal_font_size);
  }
  // Like sync, netbox has no optional fields inside, and its token goes out in clear.
  if (s.netbox) {
    lit(out, ",\"netbox\":{\"url\":");
    str(out, s.netbox->url);
    lit(out, ",\"token\":");
    str(out, s.netbox->token.view());
    lit(out, ",\"tag\":");
    str(out, s.netbox->tag);
    lit(out, ",\"insecureTls\":");
    boolean(out, s.netbox->insecure_tls);
    out += '}';
  }
  out += '}';
}

void write_entry(std::string& out, const HistoryEntry& e) {
  lit(out, "{\"command\":");
  str(out, e.command);
  lit(out, ",\"at\":");
  str(out, e.at);
  out += '}';
}

void write_history(std::string& out, const CommandHistory& h) {
  lit(out, "{\"connectionId\":");
  str(out, h.connection_id);
  lit(out, ",\"entries\":");
  list(out, h.entries, write_entry);
  // entries is written even when empty, as [], while an empty removed list drops its key.
  if (!h.removed.empty()) {
    lit(out, ",\"removed\":");
    list(out, h.removed, write_entry);
  }
  opt_str(out, ",\"clearedAt\":", h.cleared_at);
  out += '}';
}

void write_tombstone(std::string& out, const Tombstone& t) {
  lit(out, "{\"id\":");
  str(out, t.id);
  lit(out, ",\"deletedAt\":");
  str(out, t.deleted_at);
  out += '}';
}

void write_snippet(std::string& out, const Snippet& s) {
  lit(out, "{\"id\":");
  str(out, s.id);
  lit(out, ",\"name\":");
  str(out, s.name);
  lit(out, ",\"command\":");
  str(out, s.command);
  lit(out, ",\"createdAt\":");
  str(out, s.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, s.modified_at);
  out += '}';
}

void write_key(std::string& out, const VaultSshKey& k) {
  lit(out, "{\"id\":");
  str(out, k.id);
  lit(out, ",\"name\":");
  str(out, k.name);
  lit(out, ",\"algorithm\":");
  str(out, k.algorithm);
  lit(out, ",\"publicKey\":");
  str(out, k.public_key);
  lit(out, ",\"fingerprint\":");
  str(out, k.fingerprint);
  lit(out, ",\"comment\":");
  str(out, k.comment);
  // A key record without its private part has no privateKey field at all, rather than an empty
  // string, so a reader of the text can tell that none was supplied.
  if (!k.private_key.empty()) {
    lit(out, ",\"privateKey\":");
    str(out, k.private_key.view());
  }
  lit(out, ",\"createdAt\":");
  str(out, k.created_at);
  lit(out, ",\"modifiedAt\":");
  str(out, k.modified_at);
  out += '}';
}

void write_payload(std::string& out, const VaultPayload& p) {
  lit(out, "{\"meta\":");
  write_meta(out, p.meta);
  lit(out, ",\"folders\":");
  list(out, p.folders, write_folder);
  lit(out, ",\"connections\":");
  list(out, p.connections, write_connection);
  lit(out, ",\"settings\":");
  write_settings(out, p.settings);
  lit(out, ",\"deleted\":");
  list(out, p.deleted, write_tombstone);
  // The three lists from here on drop their keys when empty; folders, connections and deleted
  // above are written as [] instead. Moving a list from one group to the other changes the bytes
  // of existing documents.
  if (!p.snippets.empty()) {
    lit(out, ",\"snippets\":");
    list(out, p.snippets, write_snippet);
  }
  if (!p.history.empty()) {
    lit(out, ",\"history\":");
    list(out, p.history, write_history);
  }
  if (!p.ssh_keys.empty()) {
    lit(out, ",\"sshKeys\":");
    list(out, p.ssh_keys, write_key);
  }
  out += '}';
}

// The text holds passwords and keys: wiped once the tree is built.
nlohmann::json text_to_tree(std::string text) {
  nlohmann::json tree = nlohmann::json::parse(text);
  secure_wipe(text.data(), text.size());
  return tree;
}

}  // namespace

// The returned text contains every secret of the payload in clear, so the caller must wipe it
// after use.
std::string write_vault_payload(const VaultPayload& payload) {
  std::string out;
  append_vault_payload(out, payload);
  return out;
}

// Adds to what out already holds and clears nothing, which lets a caller embed the record in a
// larger JSON text.
void append_vault_payload(std::string& out, const VaultPayload& payload) { write_payload(out, payload); }

// The text is a temporary passed directly on, so no second named copy of it remains here.
nlohmann::json vault_payload_to_tree(const VaultPayload& payload) {
  return text_to_tree(write_vault_payload(payload));
}

void append_connection(std::string& out, const Connection& connection) { write_connection(out, connection); }
void append_ssh_key(std::string& out, const VaultSshKey& key) { write_key(out, key); }
void append_vault_settings(std::string& out, const VaultSettings& settings) { write_settings(out, settings); }

nlohmann::json to_tree(const Connection& connection) {
  std::string text;
  write_connection(text, connection);
  // Moved, not copied: a copy would leave a second text with the password behind when this
  // function returns.
  return text_to_tree(std::move(text));
}

nlohmann::json to_tree(const VaultSshKey& key) {
  std::string text;
  write_key(text, key);
  return text_to_tree(std::move(text));
}

nlohmann::json to_tree(const VaultSettings& settings) {
  std::string text;
  write_settings(text, settings);
  return text_to_tree(std::move(text));
}

}  // namespace hz
