/*
 * Fills the vault records from either kind of input through overloads of `rd`, picked by the type
 * of the field being read. A record reader asks the input for an object, and its callback turns
 * the key into an index, skips unknown keys, sets that index in a bit mask and reads the matching
 * field. When the object has closed, `require` compares the mask with the keys the record cannot
 * do without. A result of false means the input has already noted its error, so it is passed
 * straight up and the half-filled record is not to be used.
 */
#pragma once
// The vault document's record readers, written once for both inputs: the pull reader over the
// file text (vault_json_text_reader.cpp) and the reader over an argument tree
// (vault_json_tree_reader.cpp). An input offers read_string, read_bool, read_unsigned, read_enum,
// take_null, array, object, duplicate and missing; each fails with its own message.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"
#include "vault/records.hpp"

namespace hz::vault_json {

// A key's position is its field index, shared by the switch labels, the `seen` mask and the `bits`
// list, so reordering a table means changing all of them. The mask has 32 bits, which limits a
// record to 32 keys. N must match the number of names: a larger N compiles and leaves empty
// entries that an empty JSON key would match.
template <std::size_t N>
using Keys = std::array<std::string_view, N>;

// Compares whole keys, case included, so `createdat` is not `createdAt`. A linear scan is enough
// for tables of at most 25 names.
template <std::size_t N>
inline int key_index(const Keys<N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  // Negative marks an unknown key; callers must test for it before `mark`, which shifts by the
  // index.
  return -1;
}

// Runs before the value is read, so a repeated key is dealt with ahead of any fault in its second
// value. What a repeat means is left to the input: its answer is returned as it is, and the mask
// stays unchanged.
template <class In>
bool mark(In& in, std::uint32_t& seen, int i, std::string_view key) {
  // Index 3 gives bit 8; with keys 0 and 1 already seen, the mask goes from 3 to 11.
  const std::uint32_t bit = 1u << i;
  if (seen & bit) return in.duplicate(key);
  seen |= bit;
  return true;
}

// Meant to run after the object has closed, when the mask is complete. Of several absent keys the
// one earliest in the table is reported, whatever order the input used.
template <class In, std::size_t N>
bool require(In& in, std::uint32_t seen, std::uint32_t required, const Keys<N>& keys) {
  // For a tombstone holding just `id`, required is 3 and seen is 1, so absent is 2 and `deletedAt`
  // is named.
  const std::uint32_t absent = required & ~seen;
  if (absent == 0) return true;
  for (std::size_t i = 0; i < N; ++i) {
    if (absent & (1u << i)) return in.missing(keys[i]);
  }
  // Reached only when `required` holds an index at or past N, which no table below does.
  return true;
}

// Turns key indexes into a mask: bits({0, 3}) is 1 | 8 = 9. The indexes must be from 0 to 31, or
// the shift is undefined.
constexpr std::uint32_t bits(std::initializer_list<int> list) {
  std::uint32_t m = 0;
  for (int i : list) m |= 1u << i;
  return m;
}

// Declared ahead because the optional and vector templates below call `rd` on these records. Such
// a call sees the overloads declared above the template, plus those in the namespaces of its
// argument types, and `vault_json` is not among the latter for types that live in `hz`. A new
// record or scalar that may sit inside a container therefore has to be declared above the
// containers too.
template <class In> bool rd(In& in, VaultMeta& v);
template <class In> bool rd(In& in, Folder& v);
template <class In> bool rd(In& in, DisplaySettings& v);
template <class In> bool rd(In& in, Redirections& v);
template <class In> bool rd(In& in, Connection& v);
template <class In> bool rd(In& in, SyncConfig& v);
template <class In> bool rd(In& in, NetboxConfig& v);
template <class In> bool rd(In& in, VaultSettings& v);
template <class In> bool rd(In& in, Tombstone& v);
template <class In> bool rd(In& in, HistoryEntry& v);
template <class In> bool rd(In& in, CommandHistory& v);
template <class In> bool rd(In& in, Snippet& v);
template <class In> bool rd(In& in, VaultSshKey& v);
template <class In> bool rd(In& in, VaultPayload& v);

template <class In>
bool rd(In& in, std::string& v) {
  return in.read_string(v);
}

// The plain text lives in a local string just long enough to build the secret from it.
template <class In>
bool rd(In& in, SecretString& v) {
  std::string text;
  const bool ok = in.read_string(text);
  if (ok) v = SecretString(std::string_view(text));
  // Has to follow the construction above, which reads these bytes. It also runs after a failed
  // read, which may have left part of the value in the string.
  secure_wipe(text.data(), text.size());
  return ok;
}

template <class In>
bool rd(In& in, bool& v) {
  return in.read_bool(v);
}

// The limit travels with the request, so the input refuses 4294967296 with its own message and the
// narrowing cast cannot lose bits. On failure `v` keeps its old value.
template <class In>
bool rd(In& in, std::uint32_t& v) {
  std::uint64_t x = 0;
  if (!in.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32", x)) return false;
  v = static_cast<std::uint32_t>(x);
  return true;
}

template <class In>
bool rd(In& in, std::uint8_t& v) {
  std::uint64_t x = 0;
  // 256 is refused here; without the limit the cast below would turn it into 0.
  if (!in.read_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8", x)) return false;
  v = static_cast<std::uint8_t>(x);
  return true;
}

// The lookup function decides what is accepted, while the quoted list is wording for the error
// message. A new protocol has to be added to both, or the message will not match the behaviour.
// The same holds for the two enums below.
template <class In>
bool rd(In& in, ConnectionProtocol& v) {
  return in.read_enum("one of `rdp`, `ssh`, `serial`", protocol_from_text, v);
}
template <class In>
bool rd(In& in, ConnectionOs& v) {
  return in.read_enum("one of `windows`, `linux`, `auto`, `custom`", os_from_text, v);
}
template <class In>
bool rd(In& in, RdpSecurityMode& v) {
  return in.read_enum("one of `auto`, `nla`, `tls`", rdp_security_from_text, v);
}

// Null stands for no value.
template <class In, class T>
bool rd(In& in, std::optional<T>& v) {
  // Two answers are needed: the return value tells whether reading worked, `is_null` whether a
  // null was there. A key that is absent never gets here and leaves the field as it was.
  bool is_null = false;
  if (!in.take_null(is_null)) return false;
  if (is_null) {
    v.reset();
    return true;
  }
  // An optional that already holds a value is read over in place, so members the input does not
  // name keep what they held.
  if (!v) v.emplace();
  return rd(in, *v);
}

// Replaces the old content rather than adding to it; an empty array gives an empty vector.
template <class In, class T>
bool rd(In& in, std::vector<T>& v) {
  v.clear();
  return in.array("a sequence", [&](In& element) {
    // The element is appended first and filled in place, which saves a move. If its read fails,
    // the half-filled element stays at the back, and the false result tells the caller to drop the
    // whole record.
    v.emplace_back();
    return rd(element, v.back());
  });
}

// Not a record: a repeated device id keeps the later value.
template <class In>
bool rd(In& in, UsageByDevice& m) {
  m.clear();
  return in.object("a map", [&](std::string_view key, In& value) {
    // The number is read before the map is touched, so a bad count adds no entry. {"a": 1, "a": 2}
    // ends with a = 2, where a record would hand the second `a` to `duplicate`.
    std::uint32_t n = 0;
    if (!rd(value, n)) return false;
    m.insert_or_assign(std::string(key), n);
    return true;
  });
}

// The order here fixes the indexes used in the reader below: `name` is 0, `createdAt` 1,
// `modifiedAt` 2.
constexpr Keys<3> kMetaKeys{"name", "createdAt", "modifiedAt"};
template <class In>
bool rd(In& in, VaultMeta& v) {
  // One mask per call, so repeats are tracked within a single object and not across the elements
  // of an array.
  std::uint32_t seen = 0;
  return in.object("struct VaultMeta",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kMetaKeys, key);
                     // The value must still be consumed, or the input would look for a comma in
                     // the middle of it. Unknown members are dropped, so they will not be there
                     // when the document is written again.
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.name);
                       case 1: return rd(f, v.created_at);
                       // The last index falls to default. A key appended to the table needs its
                       // own handling here, or its value would be read into this field.
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2}), kMetaKeys);
}

constexpr Keys<5> kFolderKeys{"id", "name", "parentId", "color", "modifiedAt"};
// Only `id` and `name` are needed; a folder without `parentId`, `color` or `modifiedAt` is read
// with those fields untouched.
template <class In>
bool rd(In& in, Folder& v) {
  std::uint32_t seen = 0;
  return in.object("struct Folder",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kFolderKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.parent_id);
                       case 3: return rd(f, v.color);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1}), kFolderKeys);
}

constexpr Keys<5> kDisplayKeys{"resolution", "customWidth", "customHeight", "colorDepth", "fps"};
// The mask is bits({0, 3}) = 9. An object with `resolution` and `customWidth` gives seen = 3,
// leaving 8, so `colorDepth` is reported; the custom sizes and `fps` may be left out.
template <class In>
bool rd(In& in, DisplaySettings& v) {
  std::uint32_t seen = 0;
  return in.object("struct DisplaySettings",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kDisplayKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.resolution);
                       case 1: return rd(f, v.custom_width);
                       case 2: return rd(f, v.custom_height);
                       case 3: return rd(f, v.color_depth);
                       default: return rd(f, v.fps);
                     }
                   }) &&
         require(in, seen, bits({0, 3}), kDisplayKeys);
}

constexpr Keys<4> kRedirectionKeys{"clipboard", "printers", "drives", "drivePath"};
// The three switches must be spelled out even when they are false; `drivePath` alone may be
// absent.
template <class In>
bool rd(In& in, Redirections& v) {
  std::uint32_t seen = 0;
  return in.object("struct Redirections",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kRedirectionKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.clipboard);
                       case 1: return rd(f, v.printers);
                       case 2: return rd(f, v.drives);
                       default: return rd(f, v.drive_path);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2}), kRedirectionKeys);
}

// With 25 names the highest index is 24, which leaves seven mask bits for further keys. New names
// belong at the end, so that the labels and required indexes below stay valid.
constexpr Keys<25> kConnectionKeys{
    "id",        "name",        "host",         "port",          "protocol",
    "username",  "password",    "authMethod",   "keyPath",       "keyId",
    "folderId",  "tags",        "os",           "display",       "redirections",
    "notes",     "createdAt",   "modifiedAt",   "rdpSecurity",   "usageCount",
    "lastUsedAt", "usageByDevice", "terminalTheme", "osIcon",    "osDetected"};
// Ten keys are required: the first seven, then `os`, `createdAt` and `modifiedAt`. If both `os`
// (12) and `port` (3) are absent, the message names `port`.
template <class In>
bool rd(In& in, Connection& v) {
  std::uint32_t seen = 0;
  return in.object("struct Connection",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kConnectionKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.host);
                       case 3: return rd(f, v.port);
                       case 4: return rd(f, v.protocol);
                       case 5: return rd(f, v.username);
                       case 6: return rd(f, v.password);
                       case 7: return rd(f, v.auth_method);
                       case 8: return rd(f, v.key_path);
                       case 9: return rd(f, v.key_id);
                       case 10: return rd(f, v.folder_id);
                       case 11: return rd(f, v.tags);
                       case 12: return rd(f, v.os);
                       case 13: return rd(f, v.display);
                       case 14: return rd(f, v.redirections);
                       case 15: return rd(f, v.notes);
                       case 16: return rd(f, v.created_at);
                       case 17: return rd(f, v.modified_at);
                       case 18: return rd(f, v.rdp_security);
                       case 19: return rd(f, v.usage_count);
                       case 20: return rd(f, v.last_used_at);
                       case 21: return rd(f, v.usage_by_device);
                       case 22: return rd(f, v.terminal_theme);
                       case 23: return rd(f, v.os_icon);
                       default: return rd(f, v.os_detected);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2, 3, 4, 5, 6, 12, 16, 17}), kConnectionKeys);
}

constexpr Keys<5> kSyncKeys{"enabled", "url", "username", "vaultId", "password"};
// The required set does not depend on the value of `enabled`: `url` and `password` must be present
// even when it is false.
template <class In>
bool rd(In& in, SyncConfig& v) {
  std::uint32_t seen = 0;
  return in.object("struct SyncConfig",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kSyncKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.enabled);
                       case 1: return rd(f, v.url);
                       case 2: return rd(f, v.username);
                       case 3: return rd(f, v.vault_id);
                       default: return rd(f, v.password);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 4}), kSyncKeys);
}

constexpr Keys<4> kNetboxKeys{"url", "token", "tag", "insecureTls"};
// `url` and `token` are required; without `insecureTls` the field keeps the value the record
// started with.
template <class In>
bool rd(In& in, NetboxConfig& v) {
  std::uint32_t seen = 0;
  return in.object("struct NetboxConfig",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kNetboxKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.url);
                       case 1: return rd(f, v.token);
                       case 2: return rd(f, v.tag);
                       default: return rd(f, v.insecure_tls);
                     }
                   }) &&
         require(in, seen, bits({0, 1}), kNetboxKeys);
}

constexpr Keys<8> kSettingsKeys{"autoLockMinutes", "theme",         "sync",             "autoReconnect",
                                "connectionSort",  "terminalTheme", "terminalFontSize", "netbox"};
template <class In>
bool rd(In& in, VaultSettings& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultSettings",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kSettingsKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.auto_lock_minutes);
                       case 1: return rd(f, v.theme);
                       // `sync` and `netbox` both have a `url` key. Each nested reader has its own
                       // mask, so the two do not count as a repeat.
                       case 2: return rd(f, v.sync);
                       case 3: return rd(f, v.auto_reconnect);
                       case 4: return rd(f, v.connection_sort);
                       case 5: return rd(f, v.terminal_theme);
                       case 6: return rd(f, v.terminal_font_size);
                       default: return rd(f, v.netbox);
                     }
                   }) &&
         require(in, seen, bits({0, 1}), kSettingsKeys);
}

constexpr Keys<2> kTombstoneKeys{"id", "deletedAt"};
template <class In>
bool rd(In& in, Tombstone& v) {
  std::uint32_t seen = 0;
  return in.object("struct Tombstone",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kTombstoneKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     // Unknown keys have already returned, so the index can only be 0 or 1 here.
                     return i == 0 ? rd(f, v.id) : rd(f, v.deleted_at);
                   }) &&
         require(in, seen, bits({0, 1}), kTombstoneKeys);
}

constexpr Keys<2> kEntryKeys{"command", "at"};
template <class In>
bool rd(In& in, HistoryEntry& v) {
  std::uint32_t seen = 0;
  return in.object("struct HistoryEntry",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kEntryKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     return i == 0 ? rd(f, v.command) : rd(f, v.at);
                   }) &&
         require(in, seen, bits({0, 1}), kEntryKeys);
}

constexpr Keys<4> kHistoryKeys{"connectionId", "entries", "removed", "clearedAt"};
// Only `connectionId` is required, so a history that was cleared can be stored without `entries`
// or `removed`.
template <class In>
bool rd(In& in, CommandHistory& v) {
  std::uint32_t seen = 0;
  return in.object("struct CommandHistory",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kHistoryKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.connection_id);
                       case 1: return rd(f, v.entries);
                       case 2: return rd(f, v.removed);
                       default: return rd(f, v.cleared_at);
                     }
                   }) &&
         require(in, seen, bits({0}), kHistoryKeys);
}

constexpr Keys<5> kSnippetKeys{"id", "name", "command", "createdAt", "modifiedAt"};
// All five keys are required, which makes the mask 31.
template <class In>
bool rd(In& in, Snippet& v) {
  std::uint32_t seen = 0;
  return in.object("struct Snippet",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kSnippetKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.command);
                       case 3: return rd(f, v.created_at);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2, 3, 4}), kSnippetKeys);
}

constexpr Keys<9> kKeyKeys{"id",      "name",       "algorithm", "publicKey", "fingerprint",
                           "comment", "privateKey", "createdAt", "modifiedAt"};
// `comment` (5) and `privateKey` (6) are the two keys that may be absent, so a key entry without
// its private part still reads.
template <class In>
bool rd(In& in, VaultSshKey& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultSshKey",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kKeyKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.id);
                       case 1: return rd(f, v.name);
                       case 2: return rd(f, v.algorithm);
                       case 3: return rd(f, v.public_key);
                       case 4: return rd(f, v.fingerprint);
                       case 5: return rd(f, v.comment);
                       case 6: return rd(f, v.private_key);
                       case 7: return rd(f, v.created_at);
                       default: return rd(f, v.modified_at);
                     }
                   }) &&
         require(in, seen, bits({0, 1, 2, 3, 4, 7, 8}), kKeyKeys);
}

constexpr Keys<8> kPayloadKeys{"meta",    "folders",  "connections", "settings",
                               "deleted", "snippets", "history",     "sshKeys"};
// Only `meta` is required, so {"meta": {...}} with a complete meta object is a whole document. An
// absent section is fine, but one that is present must satisfy its own reader: "settings": {}
// fails for want of `autoLockMinutes`.
template <class In>
bool rd(In& in, VaultPayload& v) {
  std::uint32_t seen = 0;
  return in.object("struct VaultPayload",
                   [&](std::string_view key, In& f) {
                     const int i = key_index(kPayloadKeys, key);
                     if (i < 0) return f.skip();
                     if (!mark(f, seen, i, key)) return false;
                     switch (i) {
                       case 0: return rd(f, v.meta);
                       case 1: return rd(f, v.folders);
                       case 2: return rd(f, v.connections);
                       case 3: return rd(f, v.settings);
                       case 4: return rd(f, v.deleted);
                       case 5: return rd(f, v.snippets);
                       case 6: return rd(f, v.history);
                       default: return rd(f, v.ssh_keys);
                     }
                   }) &&
         require(in, seen, bits({0}), kPayloadKeys);
}

}  // namespace hz::vault_json
