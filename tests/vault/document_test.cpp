// Reading and writing the vault document: messages (file text and argument tree), defaults,
// omissions and byte-exact round trips.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vault/vault_json.hpp"

namespace hz {
namespace {

// Runs short hand-written documents and two fixture files through the vault readers and the
// writer, and compares error messages, records and output bytes exactly. Text goes in either
// straight to the text reader or through nlohmann::json into the tree reader, and the two are held
// to the same record, or to the same complaint apart from position and repeated keys. Accepted
// records are written out again and compared with the expected text. Two tables drive the looped
// tests, and their rows pass through doc(), which fills in a valid meta object. The tests share
// constants and files but no mutable state, so their order does not matter.
constexpr const char* kMeta = R"({"name":"V","createdAt":"c","modifiedAt":"m"})";
// Used as a marker that is recognised by its address, not by its text. A table row has to name
// this constant; a separately written literal need not compare equal to it.
constexpr const char* kAccepted = "";

// ":M" stands for a valid meta object.
std::string doc(std::string_view t) {
  // The replacement is purely textual and knows nothing of JSON strings: a colon directly followed
  // by a capital M is expanded wherever it stands. A value such as "M" in quotes is left alone,
  // because a quote follows the colon, and so is a colon followed by a space.
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The length test comes before the look at the next character, so a text ending in a colon is
    // copied as it is and not read past its end.
    if (t[i] == ':' && i + 1 < t.size() && t[i + 1] == 'M') {
      out += ':';
      // The inserted object is 45 characters long, and the expected columns count it. In
      // {"meta":M} x the prefix takes 8 columns, the object ends at 53, the brace is 54, the space
      // 55, and the x is reported at 56. Changing the length of kMeta shifts the columns of the
      // rows that use the short form.
      out += kMeta;
      // Steps over the M as well, which would otherwise be copied behind the inserted object and
      // break the JSON.
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

// Binary mode keeps line ends as they are on disk, which the byte comparisons rely on. A file that
// cannot be opened gives an empty string and no error, so a wrong name shows up later as an
// unexpected document.
std::string fixture(const char* name) {
  std::ifstream in(std::string(HZ_SOURCE_DIR) + "/tests/vault/fixtures/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One refused document with the message expected from each reader. The fields are filled by
// position, so their order here is the order in the table rows.
struct MessageCase {
  const char* name;
  // Written in the short form and expanded by doc() before use. The view points at a string
  // literal, so it stays valid for the whole run.
  std::string_view text;
  // Carries the position as a suffix. A wrong scalar is reported at its last character: in
  // {"meta":5} the 5 is column 9. A wrong list or map is reported just before its bracket, so []
  // at the top gives column 0. A missing field is reported at the closing brace of the object that
  // lacks it, column 10 for {"meta":{}}.
  const char* file_message;
  const char* tree_message;  // nullptr: not JSON at all; kAccepted: the tree reader accepts it
};

// Number rows separate kind from range. 4294967296 is one past the largest u32 and gives "invalid
// value", while 22.0 gives "invalid type" although it is a whole number, and 2e1 is refused as the
// float 20.0. A wrong type wins over fields that are missing from the same object, since missing
// ones can be known only when the object ends: a key holding just a null comment is refused for
// the null.
const MessageCase kMessageCases[] = {
    {"empty", R"()",
     R"(EOF while parsing a value at line 1 column 0)",
     nullptr},
    {"blank", R"(  )",
     R"(EOF while parsing a value at line 1 column 2)",
     nullptr},
    {"not_object", R"([])",
     R"(invalid type: sequence, expected struct VaultPayload at line 1 column 0)",
     R"(invalid type: sequence, expected struct VaultPayload)"},
    {"string_top", R"("vault")",
     R"(invalid type: string "vault", expected struct VaultPayload at line 1 column 7)",
     R"(invalid type: string "vault", expected struct VaultPayload)"},
    {"no_meta", R"({})",
     R"(missing field `meta` at line 1 column 2)",
     R"(missing field `meta`)"},
    {"meta_empty", R"({"meta":{}})",
     R"(missing field `name` at line 1 column 10)",
     R"(missing field `name`)"},
    {"meta_not_object", R"({"meta":5})",
     R"(invalid type: integer `5`, expected struct VaultMeta at line 1 column 9)",
     R"(invalid type: integer `5`, expected struct VaultMeta)"},
    {"meta_dup", R"({"meta":M,"meta":M})",
     R"(duplicate field `meta` at line 1 column 60)",
     kAccepted},
    {"trailing", R"({"meta":M} x)",
     R"(trailing characters at line 1 column 56)",
     nullptr},
    {"snippets_null", R"({"meta":M,"snippets":null})",
     R"(invalid type: null, expected a sequence at line 1 column 69)",
     R"(invalid type: null, expected a sequence)"},
    {"folders_map", R"({"meta":M,"folders":{}})",
     R"(invalid type: map, expected a sequence at line 1 column 64)",
     R"(invalid type: map, expected a sequence)"},
    {"snippet_no_created", R"({"meta":M,"snippets":[{"id":"s","name":"n","command":"c","modifiedAt":"m"}]})",
     R"(missing field `createdAt` at line 1 column 118)",
     R"(missing field `createdAt`)"},
    {"snippet_command_int", R"({"meta":M,"snippets":[{"id":"s","name":"n","command":5,"createdAt":"c","modifiedAt":"m"}]})",
     R"(invalid type: integer `5`, expected a string at line 1 column 98)",
     R"(invalid type: integer `5`, expected a string)"},
    {"port_too_big", R"({"meta":M,"connections":[{"id":"a","port":4294967296}]})",
     R"(invalid value: integer `4294967296`, expected u32 at line 1 column 96)",
     R"(invalid value: integer `4294967296`, expected u32)"},
    {"port_negative", R"({"meta":M,"connections":[{"id":"a","port":-1}]})",
     R"(invalid value: integer `-1`, expected u32 at line 1 column 88)",
     R"(invalid value: integer `-1`, expected u32)"},
    {"port_float", R"({"meta":M,"connections":[{"id":"a","port":22.0}]})",
     R"(invalid type: floating point `22.0`, expected u32 at line 1 column 90)",
     R"(invalid type: floating point `22.0`, expected u32)"},
    {"port_exponent", R"({"meta":M,"connections":[{"id":"a","port":2e1}]})",
     R"(invalid type: floating point `20.0`, expected u32 at line 1 column 89)",
     R"(invalid type: floating point `20.0`, expected u32)"},
    {"port_string", R"({"meta":M,"connections":[{"id":"a","port":"22"}]})",
     R"(invalid type: string "22", expected u32 at line 1 column 90)",
     R"(invalid type: string "22", expected u32)"},
    {"color_depth_256", R"({"meta":M,"connections":[{"display":{"resolution":"x","colorDepth":256}}]})",
     R"(invalid value: integer `256`, expected u8 at line 1 column 114)",
     R"(invalid value: integer `256`, expected u8)"},
    {"fps_negative", R"({"meta":M,"connections":[{"display":{"fps":-3}}]})",
     R"(invalid value: integer `-3`, expected u8 at line 1 column 89)",
     R"(invalid value: integer `-3`, expected u8)"},
    {"protocol_upper", R"({"meta":M,"connections":[{"protocol":"SSH"}]})",
     R"(unknown variant `SSH`, expected one of `rdp`, `ssh`, `serial` at line 1 column 86)",
     R"(unknown variant `SSH`, expected one of `rdp`, `ssh`, `serial`)"},
    {"protocol_number", R"({"meta":M,"connections":[{"protocol":1}]})",
     R"(invalid type: integer `1`, expected string or map at line 1 column 82)",
     R"(invalid type: integer `1`, expected string or map)"},
    {"protocol_object_unknown", R"({"meta":M,"connections":[{"protocol":{"ftp":null}}]})",
     R"(unknown variant `ftp`, expected one of `rdp`, `ssh`, `serial` at line 1 column 87)",
     R"(unknown variant `ftp`, expected one of `rdp`, `ssh`, `serial`)"},
    {"protocol_object_value", R"({"meta":M,"connections":[{"protocol":{"ssh":1}}]})",
     R"(invalid type: integer `1`, expected unit at line 1 column 89)",
     R"(invalid type: integer `1`, expected unit)"},
    {"os_unknown", R"({"meta":M,"connections":[{"os":"mac"}]})",
     R"(unknown variant `mac`, expected one of `windows`, `linux`, `auto`, `custom` at line 1 column 80)",
     R"(unknown variant `mac`, expected one of `windows`, `linux`, `auto`, `custom`)"},
    {"rdp_security_unknown", R"({"meta":M,"connections":[{"rdpSecurity":"rdp"}]})",
     R"(unknown variant `rdp`, expected one of `auto`, `nla`, `tls` at line 1 column 89)",
     R"(unknown variant `rdp`, expected one of `auto`, `nla`, `tls`)"},
    {"tags_string", R"({"meta":M,"connections":[{"tags":"a"}]})",
     R"(invalid type: string "a", expected a sequence at line 1 column 80)",
     R"(invalid type: string "a", expected a sequence)"},
    {"tags_null", R"({"meta":M,"connections":[{"tags":null}]})",
     R"(invalid type: null, expected a sequence at line 1 column 81)",
     R"(invalid type: null, expected a sequence)"},
    {"notes_null", R"({"meta":M,"connections":[{"notes":null}]})",
     R"(invalid type: null, expected a string at line 1 column 82)",
     R"(invalid type: null, expected a string)"},
    {"display_null", R"({"meta":M,"connections":[{"display":null}]})",
     R"(invalid type: null, expected struct DisplaySettings at line 1 column 84)",
     R"(invalid type: null, expected struct DisplaySettings)"},
    {"display_no_depth", R"({"meta":M,"connections":[{"display":{"resolution":"fullscreen"}}]})",
     R"(missing field `colorDepth` at line 1 column 107)",
     R"(missing field `colorDepth`)"},
    {"redirections_no_drives", R"({"meta":M,"connections":[{"redirections":{"clipboard":true,"printers":false}}]})",
     R"(missing field `drives` at line 1 column 120)",
     R"(missing field `drives`)"},
    {"clipboard_string", R"({"meta":M,"connections":[{"redirections":{"clipboard":"yes"}}]})",
     R"(invalid type: string "yes", expected a boolean at line 1 column 103)",
     R"(invalid type: string "yes", expected a boolean)"},
    {"usage_list", R"({"meta":M,"connections":[{"usageByDevice":[]}]})",
     R"(invalid type: sequence, expected a map at line 1 column 86)",
     R"(invalid type: sequence, expected a map)"},
    {"usage_value_float", R"({"meta":M,"connections":[{"usageByDevice":{"pc":1.5}}]})",
     R"(invalid type: floating point `1.5`, expected u32 at line 1 column 95)",
     R"(invalid type: floating point `1.5`, expected u32)"},
    {"connection_missing_os", R"({"meta":M,"connections":[{"id":"a","name":"n","host":"h","port":22,"protocol":"ssh","username":"","password":"","createdAt":"c","modifiedAt":"m"}]})",
     R"(missing field `os` at line 1 column 189)",
     R"(missing field `os`)"},
    {"connection_dup_key", R"({"meta":M,"connections":[{"id":"a","id":"b"}]})",
     R"(duplicate field `id` at line 1 column 83)",
     R"(missing field `name`)"},
    {"settings_no_theme", R"({"meta":M,"settings":{"autoLockMinutes":10}})",
     R"(missing field `theme` at line 1 column 87)",
     R"(missing field `theme`)"},
    {"settings_no_lock", R"({"meta":M,"settings":{"theme":"dark"}})",
     R"(missing field `autoLockMinutes` at line 1 column 81)",
     R"(missing field `autoLockMinutes`)"},
    {"settings_lock_fraction", R"({"meta":M,"settings":{"autoLockMinutes":1.5,"theme":"dark"}})",
     R"(invalid type: floating point `1.5`, expected u32 at line 1 column 87)",
     R"(invalid type: floating point `1.5`, expected u32)"},
    {"settings_lock_big", R"({"meta":M,"settings":{"autoLockMinutes":4294967296,"theme":"dark"}})",
     R"(invalid value: integer `4294967296`, expected u32 at line 1 column 94)",
     R"(invalid value: integer `4294967296`, expected u32)"},
    {"sync_no_password", R"({"meta":M,"settings":{"autoLockMinutes":10,"theme":"dark","sync":{"enabled":true,"url":"u"}}})",
     R"(missing field `password` at line 1 column 135)",
     R"(missing field `password`)"},
    {"sync_username_null", R"({"meta":M,"settings":{"autoLockMinutes":10,"theme":"dark","sync":{"enabled":true,"url":"u","password":"p","username":null}}})",
     R"(invalid type: null, expected a string at line 1 column 165)",
     R"(invalid type: null, expected a string)"},
    {"netbox_tls_null", R"({"meta":M,"settings":{"autoLockMinutes":10,"theme":"dark","netbox":{"url":"u","token":"t","insecureTls":null}}})",
     R"(invalid type: null, expected a boolean at line 1 column 152)",
     R"(invalid type: null, expected a boolean)"},
    {"key_no_fingerprint", R"({"meta":M,"sshKeys":[{"id":"k","name":"n","algorithm":"a","publicKey":"p","createdAt":"c","modifiedAt":"m"}]})",
     R"(missing field `fingerprint` at line 1 column 151)",
     R"(missing field `fingerprint`)"},
    {"key_comment_null", R"({"meta":M,"sshKeys":[{"comment":null}]})",
     R"(invalid type: null, expected a string at line 1 column 80)",
     R"(invalid type: null, expected a string)"},
    {"key_private_null", R"({"meta":M,"sshKeys":[{"privateKey":null}]})",
     R"(invalid type: null, expected a string at line 1 column 83)",
     R"(invalid type: null, expected a string)"},
    {"tombstone_no_time", R"({"meta":M,"deleted":[{"id":"x"}]})",
     R"(missing field `deletedAt` at line 1 column 75)",
     R"(missing field `deletedAt`)"},
    {"entry_no_at", R"({"meta":M,"history":[{"connectionId":"c","entries":[{"command":"ls"}]}]})",
     R"(missing field `at` at line 1 column 112)",
     R"(missing field `at`)"},
    {"history_no_id", R"({"meta":M,"history":[{"entries":[]}]})",
     R"(missing field `connectionId` at line 1 column 79)",
     R"(missing field `connectionId`)"},
    {"multiline", "{\n  \"meta\": {\n    \"name\": true\n  }\n}",
     R"(invalid type: boolean `true`, expected a string at line 3 column 16)",
     R"(invalid type: boolean `true`, expected a string)"},
    {"eof_object", R"({"meta")",
     R"(EOF while parsing an object at line 1 column 7)",
     nullptr},
    {"missing_colon", R"({"meta" 1})",
     R"(expected `:` at line 1 column 9)",
     nullptr},
    {"key_not_string", R"({1:2})",
     R"(key must be a string at line 1 column 2)",
     nullptr},
    {"trailing_comma", R"({"meta":M,})",
     R"(trailing comma at line 1 column 55)",
     nullptr},
    {"bad_escape", R"({"meta":{"name":"\q"}})",
     R"(invalid escape at line 1 column 19)",
     nullptr},
    {"control_char", "{\"meta\":{\"name\":\"a\tb\"}}",
     R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 19)",
     nullptr},
    {"bad_number", R"({"meta":{"name":01}})",
     R"(invalid number at line 1 column 18)",
     nullptr},
    {"unclosed_string", R"({"meta":{"name":"abc)",
     R"(EOF while parsing a string at line 1 column 20)",
     nullptr},
};

// Both readers get the same expanded text, so a difference between their messages comes from the
// readers or from the tree parser. Where the text is valid JSON, the tree message is normally the
// file message without its position, because a parsed tree no longer knows lines and columns.
TEST(DocumentReaderMessages, FileAndTreeGiveThePartMessages) {
  for (const auto& c : kMessageCases) {
    // Names the row in a failure report. This matters because a failing ASSERT leaves the whole
    // test, and the rows after it are not run.
    SCOPED_TRACE(c.name);
    const std::string text = doc(c.text);
    const auto file = read_vault_payload(text);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.message(), c.file_message);
    // Has to come before the parse below: nlohmann::json::parse throws on text that is not JSON,
    // which would end the test with an exception.
    if (c.tree_message == nullptr) continue;
    // The parser keeps one value per key, so repeats are gone before the tree reader looks. For
    // {"id":"a","id":"b"} the text reader reports the duplicate id, while the tree reader sees a
    // single id and goes on to complain that name is missing.
    const auto tree = vault_payload_from_tree(nlohmann::json::parse(text));
    // Compares pointers, which works because the row holds a copy of the pointer kAccepted itself.
    if (c.tree_message == kAccepted) {
      EXPECT_TRUE(tree.ok());
    } else {
      ASSERT_FALSE(tree.ok());
      EXPECT_EQ(tree.message(), c.tree_message);
    }
  }
}

TEST(DocumentReaderMessages, TreeVisitsMembersInKeyOrderAndKeepsTheLastRepeat) {
  // Both values are wrong, and the order in the text, name before host, is the reverse of their
  // sorted order. That makes the two readers stop at different members.
  const std::string both_wrong = doc(R"({"meta":M,"connections":[{"name":5,"host":6}]})");
  // The text reader stops at the first fault in reading order, the 5 at column 78: 53 columns up
  // to the end of meta, 17 more up to the connection's opening brace, then "name": and the digit.
  EXPECT_EQ(read_vault_payload(both_wrong).message(),
            "invalid type: integer `5`, expected a string at line 1 column 78");
  // nlohmann::json keeps object members sorted by key, so host comes before name and the 6 is
  // reported.
  EXPECT_EQ(vault_payload_from_tree(nlohmann::json::parse(both_wrong)).message(),
            "invalid type: integer `6`, expected a string");

  // The same repeated meta is refused by the text reader; here the later object has replaced the
  // earlier one during parsing, so the name is B and not A.
  const auto repeated = vault_payload_from_tree(nlohmann::json::parse(
      R"({"meta":{"name":"A","createdAt":"c","modifiedAt":"m"},"meta":{"name":"B","createdAt":"c","modifiedAt":"m"}})"));
  ASSERT_TRUE(repeated.ok()) << repeated.message();
  EXPECT_EQ(repeated->meta.name, "B");
}

TEST(DocumentReaderMessages, SaveArgumentsWrapTheMessage) {
  // A missing payload key is reported in a form of its own, without an inner message. The
  // baseRevision given here does not change that.
  EXPECT_EQ(vault_payload_from_save_args(nlohmann::json::parse(R"({"baseRevision":0})")).message(),
            "command save_vault missing required key payload");
  // Once a payload is present, the tree reader's message is appended unchanged after the prefix,
  // and without a position.
  EXPECT_EQ(vault_payload_from_save_args(nlohmann::json::parse(R"({"payload":{}})")).message(),
            "invalid args `payload` for command `save_vault`: missing field `meta`");
  // A payload alone is enough for this reader: baseRevision is left out here and the call still
  // succeeds.
  const auto ok = vault_payload_from_save_args(nlohmann::json::parse(doc(R"({"payload":{"meta":M}})")));
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->meta.name, "V");
}

TEST(DocumentDefaults, MetaOnlyDocumentIsWrittenWithTheAlwaysPresentKeys) {
  // Meta is the one top-level member a document cannot do without. The rest are filled in by the
  // reader, which is what the checks below look at.
  const auto p = read_vault_payload(doc(R"({"meta":M})"));
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_TRUE(p->folders.empty());
  EXPECT_TRUE(p->connections.empty());
  EXPECT_EQ(p->settings, default_vault_settings());
  // Folders, connections, settings and deleted are written even when the input lacked them.
  // Snippets, history and sshKeys are left out while they are empty, so a new list has to pick one
  // of these two behaviours on purpose.
  EXPECT_EQ(write_vault_payload(*p),
            doc(R"({"meta":M,"folders":[],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"));
}

// Most optional members that are null in the input disappear from the output, but a folder's
// parentId and a connection's folderId are written as null. Zero and false count as present:
// usageCount 0 and autoReconnect false are kept, while an empty usageByDevice or an empty
// privateKey is dropped.
struct RewriteCase {
  const char* name;
  // May use loose spelling: any key order, unknown members, escaped keys. Links and ids are not
  // checked, so folders that are each other's parent, a parent that does not exist and two keys
  // with the same id pass through unchanged.
  std::string_view input;
  // Must be in the writer's fixed member order with no spaces, since it is compared as bytes. Map
  // keys are sorted by byte value: b, B, a, a with counts 2, 1, 3, 4 comes out as B 1, a 4, b 2,
  // where the later a has won.
  std::string_view written;
};

// Each input is read, then written; optional members come and go by their rules.
const RewriteCase kRewriteCases[] = {
    {"empty lists vanish", R"({"meta":M,"snippets":[],"history":[],"sshKeys":[],"unknown":{"a":[1,{"b":null}]}})",
     R"({"meta":M,"folders":[],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"},
    {"folder parent null or absent, colour null",
     R"({"meta":M,"folders":[{"id":"a","name":"A","parentId":null,"color":null,"modifiedAt":null},{"id":"b","name":"B"}]})",
     R"({"meta":M,"folders":[{"id":"a","name":"A","parentId":null},{"id":"b","name":"B","parentId":null}],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"},
    {"folder cycle kept",
     R"({"meta":M,"folders":[{"id":"a","name":"A","parentId":"b"},{"id":"b","name":"B","parentId":"a"},{"id":"c","name":"C","parentId":"nowhere"}]})",
     R"({"meta":M,"folders":[{"id":"a","name":"A","parentId":"b"},{"id":"b","name":"B","parentId":"a"},{"id":"c","name":"C","parentId":"nowhere"}],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"},
    {"connection with the ten required keys",
     R"({"meta":M,"connections":[{"modifiedAt":"m","createdAt":"c","os":"linux","password":"","username":"u","protocol":{"ssh":null},"port":4294967295,"host":"h","name":"n","id":"i","rdpSecurity":null,"fps":null,"usageByDevice":{}}]})",
     R"({"meta":M,"folders":[],"connections":[{"id":"i","name":"n","host":"h","port":4294967295,"protocol":"ssh","username":"u","password":"","folderId":null,"tags":[],"os":"linux","display":{"resolution":"fullscreen","colorDepth":32},"redirections":{"clipboard":true,"printers":false,"drives":false},"notes":"","createdAt":"c","modifiedAt":"m"}],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"},
    {"usage zero and map in byte order",
     R"({"meta":M,"connections":[{"id":"i","name":"n","host":"h","port":70000,"protocol":"rdp","username":"","password":"","os":"auto","createdAt":"c","modifiedAt":"m","usageCount":0,"usageByDevice":{"b":2,"B":1,"a":3,"a":4},"display":{"resolution":"x","colorDepth":0,"fps":null}}]})",
     R"({"meta":M,"folders":[],"connections":[{"id":"i","name":"n","host":"h","port":70000,"protocol":"rdp","username":"","password":"","folderId":null,"tags":[],"os":"auto","display":{"resolution":"x","colorDepth":0},"redirections":{"clipboard":true,"printers":false,"drives":false},"notes":"","createdAt":"c","modifiedAt":"m","usageCount":0,"usageByDevice":{"B":1,"a":4,"b":2}}],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"},
    {"settings defaults of sync and netbox, null optionals",
     R"({"meta":M,"settings":{"theme":"system","autoLockMinutes":4294967295,"sync":{"password":"p","url":"u","enabled":true,"extra":1},"netbox":{"token":"t","url":"n"},"autoReconnect":null,"terminalFontSize":null}})",
     R"({"meta":M,"folders":[],"connections":[],"settings":{"autoLockMinutes":4294967295,"theme":"system","sync":{"enabled":true,"url":"u","username":"","vaultId":"","password":"p"},"netbox":{"url":"n","token":"t","tag":"","insecureTls":false}},"deleted":[]})"},
    {"sync null is absent", R"({"meta":M,"settings":{"autoLockMinutes":0,"theme":"dark","sync":null,"autoReconnect":false}})",
     R"({"meta":M,"folders":[],"connections":[],"settings":{"autoLockMinutes":0,"theme":"dark","autoReconnect":false},"deleted":[]})"},
    {"key without private key or comment",
     R"({"meta":M,"sshKeys":[{"id":"k","name":"n","algorithm":"a","publicKey":"p","fingerprint":"f","createdAt":"c","modifiedAt":"m","x":[]},{"id":"k","name":"n","algorithm":"a","publicKey":"p","fingerprint":"f","privateKey":"","createdAt":"c","modifiedAt":"m"}]})",
     R"({"meta":M,"folders":[],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[],"sshKeys":[{"id":"k","name":"n","algorithm":"a","publicKey":"p","fingerprint":"f","comment":"","createdAt":"c","modifiedAt":"m"},{"id":"k","name":"n","algorithm":"a","publicKey":"p","fingerprint":"f","comment":"","createdAt":"c","modifiedAt":"m"}]})"},
    {"history with only connectionId, clearedAt null",
     R"({"meta":M,"history":[{"connectionId":"c","clearedAt":null,"removed":[]}]})",
     R"({"meta":M,"folders":[],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[],"history":[{"connectionId":"c","entries":[]}]})"},
    {"escaped key", R"({"\u006deta":M,"\u0066olders":[{"id":"a","na\u006de":"A"}]})",
     R"({"meta":M,"folders":[{"id":"a","name":"A","parentId":null}],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})"},
    {"texts kept as they are, escapes normalised",
     R"({"meta":{"name":"\u00e9t\u00E9 \/ \ud83d\ude00 é","createdAt":"yesterday","modifiedAt":""},"snippets":[{"id":"","name":"tab","command":"a\tb\u0001\u001f\u007f\"\\","createdAt":"x","modifiedAt":"y"}]})",
     R"({"meta":{"name":"été / 😀 é","createdAt":"yesterday","modifiedAt":""},"folders":[],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[],"snippets":[{"id":"","name":"tab","command":"a\tb\u0001\u001f)" "\x7f" R"(\"\\","createdAt":"x","modifiedAt":"y"}]})"},
};

// For each row this checks three things: the written bytes, agreement between the text reader and
// the tree reader, and that reading the output gives the same record again. The last one shows
// that dropping empty or null members loses nothing the record can tell apart.
TEST(DocumentRoundTrip, ReadThenWriteGivesTheExpectedBytes) {
  for (const auto& c : kRewriteCases) {
    SCOPED_TRACE(c.name);
    const auto p = read_vault_payload(doc(c.input));
    // Stops before the result is dereferenced below, and prints the reader's message to explain
    // the refusal.
    ASSERT_TRUE(p.ok()) << p.message();
    const std::string written = write_vault_payload(*p);
    EXPECT_EQ(written, doc(c.written));
    // The tree reader gives the same record, and the written text reads back to it.
    const auto from_tree = vault_payload_from_tree(nlohmann::json::parse(doc(c.input)));
    ASSERT_TRUE(from_tree.ok()) << from_tree.message();
    // Compares whole records, so a field that one reader fills differently is caught even if the
    // writer would leave it out.
    EXPECT_EQ(*from_tree, *p);
    const auto again = read_vault_payload(written);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(*again, *p);
  }
}

// Unknown members are skipped whatever their value, numbers no double can hold included; a known
// member with such a number is still refused.
TEST(DocumentReader, NumbersOutOfRangeInUnknownMembersAreSkipped) {
  // A double ends near 1.8e308, so a whole number of 600 digits is far beyond it.
  const std::string digits(600, '9');
  // Holds none of the unknown members, so one expected text serves for the whole loop.
  const std::string written = doc(R"({"meta":M,"folders":[{"id":"a","name":"A","parentId":null}],"connections":[],"settings":{"autoLockMinutes":10,"theme":"dark"},"deleted":[]})");
  // Covers large exponents of both signs, long digit runs with and without a fraction, and such
  // numbers nested in a list and an object, which have to be skipped at depth too.
  for (const std::string& unknown : {std::string("1e400"), std::string("-1e400"), std::string("1.5E+99999"), digits,
                                     "-" + digits, digits + ".5e9", "[1e400,{\"b\":" + digits + "}]"}) {
    SCOPED_TRACE(unknown);
    // Places the number at three levels: beside meta, inside a folder between two known members,
    // and inside an unknown object in settings. The known members that follow must still be read,
    // which shows that skipping ends at the right character.
    const auto p = read_vault_payload(doc(R"({"meta":M,"x":)" + unknown + R"(,"folders":[{"id":"a","big":)" + unknown +
                                          R"(,"name":"A"}],"settings":{"theme":"dark","autoLockMinutes":10,"more":{"n":)" + unknown + "}}}"));
    ASSERT_TRUE(p.ok()) << p.message();
    EXPECT_EQ(write_vault_payload(*p), written);
  }
  // The settings object also lacks theme, but that would be noticed only at its closing brace, so
  // the number is what gets reported.
  const auto known = read_vault_payload(doc(R"({"meta":M,"settings":{"autoLockMinutes":1e400}})"));
  ASSERT_FALSE(known.ok());
  // Looks for the reason alone, so the rest of the message, position included, is left open by
  // this test.
  EXPECT_NE(known.message().find("number out of range"), std::string::npos) << known.message();
}

TEST(DocumentRoundTrip, FullFixtureIsRewrittenByteForByte) {
  const std::string full = fixture("document_full.json");
  // Tells a fixture that could not be opened apart from one the reader refuses, as both would
  // otherwise end in a failed read.
  ASSERT_FALSE(full.empty());
  const auto p = read_vault_payload(full);
  ASSERT_TRUE(p.ok()) << p.message();
  // The fixture has to be kept exactly as the writer produces it: compact, in the writer's member
  // order and without a newline at the end. An editor that adds one breaks this test.
  EXPECT_EQ(write_vault_payload(*p), full);
  // Checks values as well as bytes, since a reader and writer that made matching mistakes would
  // still round trip. The password mixes a backslash, a tab and a control character, so it
  // exercises unescaping.
  EXPECT_EQ(p->connections.at(0).password.str(), std::string("p\\ss\tw\x01rd"));
  EXPECT_EQ(p->connections.at(0).protocol, ConnectionProtocol::Rdp);
  // 255 is the largest value this field takes; 256 is refused in the message table.
  EXPECT_EQ(p->connections.at(0).display.color_depth, 255);
  // Netbox is an optional part of the settings and is dereferenced directly, so the fixture must
  // keep that section.
  EXPECT_EQ(p->settings.netbox->token.str(), "tok");
  EXPECT_EQ(p->ssh_keys.size(), 2u);

  // The same content spelled loosely: reversed keys, unknown members, nulls, escapes, spaces.
  const auto loose = read_vault_payload(fixture("document_loose.json"));
  ASSERT_TRUE(loose.ok()) << loose.message();
  EXPECT_EQ(*loose, *p);
  // The loose spelling must leave no trace in the record: once read, it is written as exactly the
  // strict text.
  EXPECT_EQ(write_vault_payload(*loose), full);

  // The tree form agrees, both ways.
  EXPECT_EQ(vault_payload_to_tree(*p), nlohmann::json::parse(full));
  // Takes the loose file through the parser first, so key order and escapes are already settled
  // there and the tree reader has to deal with the nulls and unknown members.
  const auto tree = vault_payload_from_tree(nlohmann::json::parse(fixture("document_loose.json")));
  ASSERT_TRUE(tree.ok()) << tree.message();
  EXPECT_EQ(*tree, *p);
}

TEST(DocumentRoundTrip, AppendWritesInsideALargerObject) {
  const auto p = read_vault_payload(doc(R"({"meta":M})"));
  ASSERT_TRUE(p.ok());
  std::string event = R"({"kind":"applied","revision":3,"vault":)";
  // Adds to the end of the string and leaves what is there untouched, so the caller supplies the
  // text before it and the closing brace after it.
  append_vault_payload(event, *p);
  event += '}';
  // Throws if the pieces do not join into valid JSON, which also fails the test.
  const auto parsed = nlohmann::json::parse(event);
  EXPECT_EQ(parsed["vault"]["meta"]["name"], "V");
}

TEST(DocumentWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    // A std::string and not a char pointer, because one input begins with a zero byte and needs
    // its length given explicitly.
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a/b", R"("a/b")"},
      {"é😀", "\"é😀\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
      // Bytes that are not UTF-8 would make the file unreadable: replaced by U+FFFD.
      {"a\xff" "b\xc3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The function adds the surrounding quotes itself, as the expected texts show.
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(DocumentRecords, SingleRecordTreesRoundTrip) {
  const auto p = read_vault_payload(fixture("document_full.json"));
  ASSERT_TRUE(p.ok());
  for (const auto& c : p->connections) {
    // Takes single records through the tree and back without a surrounding document, so no meta is
    // needed here.
    const auto back = connection_from_tree(to_tree(c));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, c);
  }
  for (const auto& k : p->ssh_keys) {
    const auto back = ssh_key_from_tree(to_tree(k));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, k);
  }
  const auto settings = vault_settings_from_tree(to_tree(p->settings));
  ASSERT_TRUE(settings.ok()) << settings.message();
  EXPECT_EQ(*settings, p->settings);
  // The second key in the fixture has no private key, and its tree must lack the member entirely
  // and not hold a null, which the reader would refuse. The order of the keys in the fixture
  // therefore matters.
  EXPECT_FALSE(to_tree(p->ssh_keys.at(1)).contains("privateKey"));
  // Many required members are missing here, and just one is named: the first in the record's own
  // order after id. There is no position, as this is a tree.
  EXPECT_EQ(connection_from_tree(nlohmann::json::parse(R"({"id":"a"})")).message(), "missing field `name`");
  EXPECT_EQ(vault_settings_from_tree(nlohmann::json::parse(R"({"theme":"dark"})")).message(),
            "missing field `autoLockMinutes`");
}

// Changes a copy in its nested containers and in a secret, then checks that the source still
// writes its old bytes. A member that shared storage between copies would let one of these edits
// show through, even though the source is const.
TEST(DocumentRecords, CopiesShareNothing) {
  const auto p = read_vault_payload(fixture("document_full.json"));
  ASSERT_TRUE(p.ok());
  VaultPayload copy = *p;
  // The edits index the first connection, key and history item directly, so the fixture must hold
  // at least one of each.
  copy.connections[0].tags.push_back("x");
  copy.connections[0].usage_by_device["new"] = 1;
  copy.ssh_keys[0].private_key = SecretString("other");
  copy.history[0].entries.clear();
  // Makes sure the edits really took effect; without it, the check on the source could pass
  // because nothing had been changed.
  EXPECT_NE(copy, *p);
  EXPECT_EQ(write_vault_payload(*p), fixture("document_full.json"));
}

}  // namespace
}  // namespace hz
