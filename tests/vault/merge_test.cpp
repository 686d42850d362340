// The vault merge: its edge-case table, time texts, caps, and properties over generated vaults.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vault/merge.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {

using nlohmann::json;

// Drives the vault merge with a clock that stands still, so tombstone expiry and written times
// come out the same on every run. Table cases travel from short JSON through payload() into a
// VaultPayload, through one operation, and back to JSON, where expect_members compares only what
// the case names. The property tests draw vaults from a seeded Generator and rebuild the expected
// outcome from merge_tombstones and timestamp_newer. Each seed is put in the trace, so a failing
// vault can be generated again.
struct FixedClock final : Clock {
  SysTime at;
  // The text must be a readable RFC 3339 time, because the parse result is dereferenced without a
  // check.
  explicit FixedClock(std::string_view text) : at(*parse_rfc3339(text)) {}
  explicit FixedClock(SysTime t) : at(t) {}
  SysTime now() const override { return at; }
};

// Expiry cases are computed from this instant. Ninety days back is 2024-03-03T00:00:00Z: a
// tombstone at exactly that second is expected to go, and one a second later to stay.
constexpr const char* kNow = "2024-06-01T00:00:00Z";

// Adds defaults in place and only for absent keys, so a value written in a case wins, even an
// explicit null. The early return matters because payload() passes j["connections"] and the like,
// which turns a member missing from the text into null instead of an array.
void fill(json& list, const json& defaults) {
  if (!list.is_array()) return;
  for (auto& rec : list) {
    for (const auto& [k, v] : defaults.items()) {
      if (!rec.contains(k)) rec[k] = v;
    }
  }
}

// A payload from a short JSON text: required members that a case does not care about are filled in.
VaultPayload payload(std::string_view text) {
  json j = json::parse(text);
  if (!j.contains("meta")) j["meta"] = {{"name", "V"}, {"createdAt", "c"}, {"modifiedAt", "m"}};
  // Both sides get the same default modifiedAt, so records whose case gives no time tie, and a tie
  // goes to the remote copy. The default is also older than the May tombstones in the table, so a
  // record meant to survive one needs its own time.
  fill(j["connections"], {{"name", "n"}, {"host", "h"}, {"port", 22}, {"protocol", "ssh"}, {"username", ""},
                          {"password", ""}, {"os", "auto"}, {"createdAt", "2024-01-01T00:00:00Z"},
                          {"modifiedAt", "2024-01-01T00:00:00Z"}});
  // Folders get no modifiedAt here: it is optional for them, and the table has cases that depend
  // on its absence.
  fill(j["folders"], {{"name", "f"}});
  fill(j["snippets"], {{"name", "s"}, {"command", "ls"}, {"createdAt", "c"}, {"modifiedAt", "2024-01-01T00:00:00Z"}});
  fill(j["sshKeys"], {{"name", "k"}, {"algorithm", "ssh-ed25519"}, {"publicKey", "p"}, {"fingerprint", "f"},
                      {"createdAt", "c"}, {"modifiedAt", "2024-01-01T00:00:00Z"}});
  for (const char* list : {"connections", "folders", "snippets", "sshKeys", "deleted", "history"}) {
    // Indexing a non-const json object inserts a null for a missing key, both here and in the fill
    // calls above. Erasing the nulls restores the absence, so the payload reader sees a member
    // that was left out and not one that is null.
    if (j[list].is_null()) j.erase(list);
  }
  auto p = vault_payload_from_tree(j);
  // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot be used in a
  // function that returns one. After a failure the test goes on with an empty payload.
  EXPECT_TRUE(p.ok()) << p.message() << " in " << text;
  return p.ok() ? std::move(p.value()) : VaultPayload{};
}

// Expected members of the result: lists must have the same length and each element holds at least
// the given keys with those values (null: key absent); a member given as null must be absent.
void expect_members(const VaultPayload& out, std::string_view expected_text) {
  const json actual = vault_payload_to_tree(out);
  const json expected = json::parse(expected_text);
  for (const auto& [member, want] : expected.items()) {
    SCOPED_TRACE(member);
    if (want.is_null()) {
      EXPECT_FALSE(actual.contains(member)) << actual.dump();
      continue;
    }
    ASSERT_TRUE(actual.contains(member)) << actual.dump();
    const json& got = actual[member];
    // Objects such as meta and settings are compared whole, so an unexpected extra key fails. That
    // is how the settings case shows that the remote sync block is not taken over.
    if (!want.is_array()) {
      EXPECT_EQ(got, want);
      continue;
    }
    ASSERT_EQ(got.size(), want.size()) << got.dump();
    // Elements are matched by position, so each expected list also fixes the order of the result.
    // Keys the case does not name are ignored, but a named value must match completely: a
    // usageByDevice map with one device too many fails.
    for (std::size_t i = 0; i < want.size(); ++i) {
      for (const auto& [k, v] : want[i].items()) {
        if (v.is_null()) {
          EXPECT_FALSE(got[i].contains(k)) << got[i].dump();
        } else {
          // The null default turns a missing key into an ordinary mismatch that prints the
          // element, where a plain lookup on a const object would not be valid.
          EXPECT_EQ(got[i].value(k, json()), v) << "element " << i << " key " << k << ": " << got[i].dump();
        }
      }
    }
  }
}

// Selects the function under test, and with it which payload is compared with the expected text:
// the returned one for Merge, the changed incoming one for RecordDeletions, the changed input for
// Normalize.
enum class Op { Merge, RecordDeletions, Normalize };

struct EdgeCase {
  const char* name;
  Op op;
  std::string_view local;   // for record_deletions: base; for normalize: the payload
  std::string_view remote;  // for record_deletions: incoming
  std::string_view expected;
};

// In the first case the times tie, so the remote record is kept, yet counters come from both: pc
// is max(3, 1) = 3, mac is 2, the total 5. lastUsedAt is the later of the two, and osDetected is
// filled from the local copy because the remote one has none. In the _legacy case a bare count of
// 5 meets a map with A at 2: the total stays 5 and _legacy holds the 3 that no named device
// accounts for.
const EdgeCase kEdgeCases[] = {
    {"same id, equal times: remote record, counters from both", Op::Merge,
     R"({"connections":[{"id":"A","name":"local","modifiedAt":"2024-05-01T10:00:00Z","usageByDevice":{"pc":3},"usageCount":3,"lastUsedAt":"2024-05-02T10:00:00Z","osDetected":"debian"}]})",
     R"({"connections":[{"id":"A","name":"remote","modifiedAt":"2024-05-01T10:00:00Z","usageByDevice":{"pc":1,"mac":2},"usageCount":3,"lastUsedAt":"2024-05-02T09:00:00Z"}]})",
     R"({"connections":[{"id":"A","name":"remote","usageByDevice":{"mac":2,"pc":3},"usageCount":5,"lastUsedAt":"2024-05-02T10:00:00Z","osDetected":"debian"}]})"},
    {"local one second later wins", Op::Merge,
     R"({"connections":[{"id":"A","name":"local","modifiedAt":"2024-05-01T10:00:01Z"}]})",
     R"({"connections":[{"id":"A","name":"remote","modifiedAt":"2024-05-01T10:00:00Z","osDetected":"alpine"}]})",
     R"({"connections":[{"id":"A","name":"local","modifiedAt":"2024-05-01T10:00:01Z","osDetected":"alpine"}]})"},
    {"one instant written two ways is a tie", Op::Merge,
     R"({"connections":[{"id":"A","name":"local","modifiedAt":"2024-05-01T11:00:00+01:00"}]})",
     R"({"connections":[{"id":"A","name":"remote","modifiedAt":"2024-05-01T10:00:00Z"}]})",
     R"({"connections":[{"id":"A","name":"remote"}]})"},
    {"unparsable local time: remote wins", Op::Merge,
     R"({"connections":[{"id":"A","name":"local","modifiedAt":"demain"}]})",
     R"({"connections":[{"id":"A","name":"remote","modifiedAt":"2020-01-01T00:00:00Z"}]})",
     R"({"connections":[{"id":"A","name":"remote"}]})"},
    {"unparsable remote time: remote wins", Op::Merge,
     R"({"connections":[{"id":"A","name":"local","modifiedAt":"2030-01-01T00:00:00Z"}]})",
     R"({"connections":[{"id":"A","name":"remote","modifiedAt":"hier"}]})",
     R"({"connections":[{"id":"A","name":"remote"}]})"},
    {"remote records first, then local-only ones", Op::Merge,
     R"({"connections":[{"id":"A"},{"id":"B"},{"id":"C"}]})", R"({"connections":[{"id":"C"},{"id":"D"}]})",
     R"({"connections":[{"id":"C"},{"id":"D"},{"id":"A"},{"id":"B"}]})"},
    {"a repeated local id: the last copy meets the remote one, none is appended", Op::Merge,
     R"({"connections":[{"id":"A","name":"first","modifiedAt":"2024-05-02T00:00:00Z"},{"id":"A","name":"last","modifiedAt":"2024-05-02T00:00:00Z"},{"id":"B"},{"id":"B"}]})",
     R"({"connections":[{"id":"A","name":"remote","modifiedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"connections":[{"id":"A","name":"last"},{"id":"B"},{"id":"B"}]})"},
    {"tombstone at the record's time drops it", Op::Merge,
     R"({"connections":[{"id":"A","modifiedAt":"2024-05-01T10:00:00Z"}]})",
     R"({"deleted":[{"id":"A","deletedAt":"2024-05-01T10:00:00.000Z"}]})",
     R"({"connections":[],"deleted":[{"id":"A","deletedAt":"2024-05-01T10:00:00.000Z"}]})"},
    {"record modified after its tombstone stays, so does the tombstone", Op::Merge,
     R"({"connections":[{"id":"A","modifiedAt":"2024-05-01T10:00:01Z"}],"snippets":[{"id":"S","modifiedAt":"2024-05-01T09:00:00Z"}]})",
     R"({"deleted":[{"id":"A","deletedAt":"2024-05-01T10:00:00Z"},{"id":"S","deletedAt":"2024-05-01T10:00:00Z"}]})",
     R"({"connections":[{"id":"A"}],"snippets":null,"deleted":[{"id":"A"},{"id":"S"}]})"},
    {"a deleted folder never comes back; what names it is left alone", Op::Merge,
     R"({"folders":[{"id":"F","modifiedAt":"2024-05-10T00:00:00Z"},{"id":"G","parentId":"F"}],"connections":[{"id":"A","folderId":"F"}]})",
     R"({"deleted":[{"id":"F","deletedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"folders":[{"id":"G","parentId":"F"}],"connections":[{"id":"A","folderId":"F"}]})"},
    {"folder without modifiedAt ties with the epoch: remote wins", Op::Merge,
     R"({"folders":[{"id":"F","name":"local"},{"id":"G","name":"local","modifiedAt":"1970-01-01T00:00:00Z"}]})",
     R"({"folders":[{"id":"F","name":"remote","modifiedAt":"1970-01-01T00:00:00Z"},{"id":"G","name":"remote"}]})",
     R"({"folders":[{"id":"F","name":"remote","modifiedAt":"1970-01-01T00:00:00Z"},{"id":"G","name":"remote","modifiedAt":null}]})"},
    {"tombstones expire at 90 days; unparsable ones never", Op::Merge,
     R"({"deleted":[{"id":"old","deletedAt":"2024-03-03T00:00:00Z"},{"id":"young","deletedAt":"2024-03-03T00:00:01Z"},{"id":"odd","deletedAt":"jadis"}]})",
     R"({})",
     R"({"deleted":[{"id":"odd","deletedAt":"jadis"},{"id":"young","deletedAt":"2024-03-03T00:00:01Z"}]})"},
    {"the later tombstone wins from either list", Op::Merge,
     R"({"deleted":[{"id":"X","deletedAt":"2024-04-01T00:00:00Z"},{"id":"Y","deletedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"deleted":[{"id":"Y","deletedAt":"2024-04-01T00:00:00Z"},{"id":"X","deletedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"deleted":[{"id":"X","deletedAt":"2024-05-01T00:00:00Z"},{"id":"Y","deletedAt":"2024-05-01T00:00:00Z"}]})"},
    {"equal instants written differently: the first list's text", Op::Merge,
     R"({"deleted":[{"id":"X","deletedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"deleted":[{"id":"X","deletedAt":"2024-05-01T01:00:00+01:00"}]})",
     R"({"deleted":[{"id":"X","deletedAt":"2024-05-01T00:00:00Z"}]})"},
    {"record_deletions: one now for every vanished record, sorted by id", Op::RecordDeletions,
     R"({"connections":[{"id":"X"}],"folders":[{"id":"Y"}],"snippets":[{"id":"S"}],"deleted":[{"id":"X","deletedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"snippets":[{"id":"S"}],"deleted":[{"id":"Q","deletedAt":"2024-05-02T00:00:00Z"}]})",
     R"({"deleted":[{"id":"Q","deletedAt":"2024-05-02T00:00:00Z"},{"id":"X","deletedAt":"2024-06-01T00:00:00+00:00"},{"id":"Y","deletedAt":"2024-06-01T00:00:00+00:00"}],"snippets":[{"id":"S"}],"connections":[]})"},
    {"record_deletions: an id still held by another kind makes no tombstone", Op::RecordDeletions,
     R"({"connections":[{"id":"X"}]})", R"({"folders":[{"id":"X"}]})", R"({"deleted":[],"folders":[{"id":"X"}]})"},
    {"usage: larger value per device", Op::Merge,
     R"({"connections":[{"id":"A","usageByDevice":{"A":3,"B":1}}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"A":2,"C":4}}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"A":3,"B":1,"C":4},"usageCount":8}]})"},
    {"usage: a count without a map becomes _legacy", Op::Merge,
     R"({"connections":[{"id":"A","usageCount":5}]})", R"({"connections":[{"id":"A","usageByDevice":{"A":2}}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"A":2,"_legacy":3},"usageCount":5}]})"},
    {"usage: two counts without maps", Op::Merge, R"({"connections":[{"id":"A","usageCount":5}]})",
     R"({"connections":[{"id":"A","usageCount":7}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"_legacy":7},"usageCount":7}]})"},
    {"usage: nothing counted", Op::Merge, R"({"connections":[{"id":"A","usageCount":0}]})",
     R"({"connections":[{"id":"A"}]})", R"({"connections":[{"id":"A","usageByDevice":null,"usageCount":null}]})"},
    {"usage: the total stops at the top of 32 bits", Op::Merge,
     R"({"connections":[{"id":"A","usageByDevice":{"A":4294967295}}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"B":1}}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"A":4294967295,"B":1},"usageCount":4294967295}]})"},
    {"lastUsedAt: one side, the later, the greater unparsable text", Op::Merge,
     R"({"connections":[{"id":"A","lastUsedAt":"2024-05-01T09:00:00Z"},{"id":"B"},{"id":"C","lastUsedAt":"a"}]})",
     R"({"connections":[{"id":"A","lastUsedAt":"2024-05-01T10:00:00Z"},{"id":"B","lastUsedAt":"2024-05-01T08:00:00Z"},{"id":"C","lastUsedAt":"b"}]})",
     R"({"connections":[{"id":"A","lastUsedAt":"2024-05-01T10:00:00Z"},{"id":"B","lastUsedAt":"2024-05-01T08:00:00Z"},{"id":"C","lastUsedAt":"b"}]})"},
    {"SSH key: the winner without private key takes the local one; none at all leaves", Op::Merge,
     R"({"sshKeys":[{"id":"K","name":"old","privateKey":"LOCAL"},{"id":"N","name":"old"}]})",
     R"({"sshKeys":[{"id":"K","name":"new","modifiedAt":"2024-05-01T00:00:00Z"},{"id":"N","name":"new","modifiedAt":"2024-05-01T00:00:00Z"}]})",
     R"({"sshKeys":[{"id":"K","name":"new","privateKey":"LOCAL"}]})"},
    {"history: groups combined, unknown connection dropped, newest per command", Op::Normalize,
     R"({"connections":[{"id":"A"}],"history":[{"connectionId":"A","entries":[{"command":"ls","at":"2024-05-01T10:00:00Z"}]},{"connectionId":"Z","entries":[{"command":"x","at":"2024-05-01T10:00:00Z"}]},{"connectionId":"A","entries":[{"command":"ls","at":"2024-05-01T11:00:00Z"},{"command":"pwd","at":"2024-05-01T09:00:00Z"}]}]})",
     "", R"({"history":[{"connectionId":"A","entries":[{"command":"ls","at":"2024-05-01T11:00:00Z"},{"command":"pwd","at":"2024-05-01T09:00:00Z"}]}]})"},
    {"history: an entry at exactly clearedAt goes, so do older removals", Op::Normalize,
     R"({"connections":[{"id":"A"}],"history":[{"connectionId":"A","clearedAt":"2024-05-01T10:00:00Z","entries":[{"command":"a","at":"2024-05-01T10:00:00Z"},{"command":"b","at":"2024-05-01T10:00:01Z"}],"removed":[{"command":"x","at":"2024-05-01T09:00:00Z"}]}]})",
     "", R"({"history":[{"connectionId":"A","clearedAt":"2024-05-01T10:00:00Z","entries":[{"command":"b","at":"2024-05-01T10:00:01Z"}],"removed":null}]})"},
    {"history: removed before, run again after", Op::Normalize,
     R"({"connections":[{"id":"A"}],"history":[{"connectionId":"A","entries":[{"command":"x","at":"2024-05-01T09:00:00Z"},{"command":"y","at":"2024-05-01T11:00:00Z"}],"removed":[{"command":"y","at":"2024-05-01T10:00:00Z"},{"command":"x","at":"2024-05-01T10:00:00Z"}]}]})",
     "", R"({"history":[{"connectionId":"A","entries":[{"command":"y","at":"2024-05-01T11:00:00Z"}],"removed":[{"command":"x","at":"2024-05-01T10:00:00Z"},{"command":"y","at":"2024-05-01T10:00:00Z"}]}]})"},
    {"history: equal times order by command; unparsable times last", Op::Normalize,
     R"({"connections":[{"id":"A"}],"history":[{"connectionId":"A","entries":[{"command":"z","at":"jadis"},{"command":"b","at":"2024-05-01T10:00:00Z"},{"command":"a","at":"2024-05-01T10:00:00Z"},{"command":"y","at":"autrefois"}]}]})",
     "", R"({"history":[{"connectionId":"A","entries":[{"command":"a","at":"2024-05-01T10:00:00Z"},{"command":"b","at":"2024-05-01T10:00:00Z"},{"command":"z","at":"jadis"},{"command":"y","at":"autrefois"}]}]})"},
    {"history: an empty group stays only with clearedAt; groups in id order", Op::Normalize,
     R"({"connections":[{"id":"C"},{"id":"B"},{"id":"A"}],"history":[{"connectionId":"C","entries":[{"command":"ls","at":"t"}]},{"connectionId":"B","entries":[]},{"connectionId":"A","entries":[],"clearedAt":"2024-05-01T00:00:00Z"}]})",
     "", R"({"history":[{"connectionId":"A","entries":[],"clearedAt":"2024-05-01T00:00:00Z"},{"connectionId":"C"}]})"},
    {"history of both sides combined", Op::Merge,
     R"({"connections":[{"id":"A"}],"history":[{"connectionId":"A","entries":[{"command":"ls","at":"2024-05-01T10:00:00Z"}]}]})",
     R"({"connections":[{"id":"A"}],"history":[{"connectionId":"A","entries":[{"command":"ls","at":"2024-05-01T11:00:00Z"},{"command":"df","at":"2024-05-01T09:00:00Z"}],"clearedAt":"2024-05-01T08:00:00Z"}]})",
     R"({"history":[{"connectionId":"A","entries":[{"command":"ls","at":"2024-05-01T11:00:00Z"},{"command":"df","at":"2024-05-01T09:00:00Z"}],"clearedAt":"2024-05-01T08:00:00Z"}]})"},
    {"an SSH key without private key leaves at normalisation", Op::Normalize,
     R"({"sshKeys":[{"id":"K"},{"id":"L","privateKey":"P"}]})", "", R"({"sshKeys":[{"id":"L"}]})"},
    {"meta from remote, settings from local", Op::Merge,
     R"({"meta":{"name":"local","createdAt":"c","modifiedAt":"m"},"settings":{"autoLockMinutes":1,"theme":"light"}})",
     R"({"meta":{"name":"remote","createdAt":"c","modifiedAt":"m"},"settings":{"autoLockMinutes":5,"theme":"dark","sync":{"enabled":true,"url":"u","password":"p"}}})",
     R"({"meta":{"name":"remote","createdAt":"c","modifiedAt":"m"},"settings":{"autoLockMinutes":1,"theme":"light"}})"},
    {"a copy merged with itself: only the documented changes", Op::Merge,
     R"({"connections":[{"id":"A","usageCount":4},{"id":"B","usageCount":0},{"id":"C","usageByDevice":{"pc":2},"usageCount":2}],"deleted":[{"id":"gone","deletedAt":"2023-01-01T00:00:00Z"},{"id":"Q","deletedAt":"2024-05-01T00:00:00Z"}],"sshKeys":[{"id":"K"}],"history":[{"connectionId":"A","entries":[{"command":"a","at":"2024-05-01T00:00:00Z"},{"command":"a","at":"2024-05-02T00:00:00Z"}]}]})",
     R"({"connections":[{"id":"A","usageCount":4},{"id":"B","usageCount":0},{"id":"C","usageByDevice":{"pc":2},"usageCount":2}],"deleted":[{"id":"gone","deletedAt":"2023-01-01T00:00:00Z"},{"id":"Q","deletedAt":"2024-05-01T00:00:00Z"}],"sshKeys":[{"id":"K"}],"history":[{"connectionId":"A","entries":[{"command":"a","at":"2024-05-01T00:00:00Z"},{"command":"a","at":"2024-05-02T00:00:00Z"}]}]})",
     R"({"connections":[{"id":"A","usageByDevice":{"_legacy":4},"usageCount":4},{"id":"B","usageCount":null},{"id":"C","usageByDevice":{"pc":2},"usageCount":2}],"deleted":[{"id":"Q"}],"sshKeys":null,"history":[{"connectionId":"A","entries":[{"command":"a","at":"2024-05-02T00:00:00Z"}]}]})"},
};

TEST(MergeEdgeCases, Table) {
  // One clock serves all rows, so the expiry cases and the times written by record_deletions refer
  // to the same instant.
  const FixedClock clock(kNow);
  for (const auto& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    VaultPayload local = payload(c.local);
    switch (c.op) {
      case Op::Merge: {
        const VaultPayload remote = payload(c.remote);
        // A copy taken before the call is the only way to notice a merge that changes its local
        // argument, since the result alone would not show it.
        const VaultPayload local_before = local;
        const VaultPayload out = merge_payloads(local, remote, clock);
        expect_members(out, c.expected);
        EXPECT_EQ(local, local_before);  // inputs are left as they were
        break;
      }
      // The incoming payload is changed in place. In the first such row the base holds X, Y and S
      // while incoming has only S, so X and Y get tombstones stamped with the clock's time. X
      // carries that new time and not the older one from the base's own deleted list, and Q,
      // already in incoming, keeps its text.
      case Op::RecordDeletions: {
        VaultPayload incoming = payload(c.remote);
        record_deletions(local, incoming, clock);
        expect_members(incoming, c.expected);
        break;
      }
      // Works on a single payload, so the remote text of these rows is never parsed.
      case Op::Normalize:
        normalize_history(local);
        expect_members(local, c.expected);
        break;
    }
  }
}

TEST(MergeTimeTexts, ComparisonAndNewest) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // The comparison is by instant, down to one nanosecond, and not by text: 11:00+01:00 is not
  // newer than 10:00Z. If either side is unreadable the answer is false, whichever way round they
  // are given. The merge relies on that: asking whether local is newer than remote then yields no,
  // and the remote copy wins. Impossible dates, hour 24, a missing offset and trailing characters
  // all count as unreadable.
  const Case cases[] = {
      {"2024-05-01T10:00:01Z", "2024-05-01T10:00:00Z", true},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", false},
      {"2024-05-01T11:00:00+01:00", "2024-05-01T10:00:00Z", false},
      {"2024-05-01T10:00:00.000000001Z", "2024-05-01T10:00:00Z", true},
      {"2024-05-01 10:00:00z", "2024-05-01t09:00:00Z", true},
      {"2024-05-01T10:00:00Z", "garbage", false},
      {"garbage", "2024-05-01T10:00:00Z", false},
      {"2024-02-30T10:00:00Z", "2000-01-01T00:00:00Z", false},
      {"2024-05-01T10:00:00", "2000-01-01T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", "2000-01-01T00:00:00Z", false},
      {"2024-05-01T10:00:00Zx", "2000-01-01T00:00:00Z", false},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.998Z", true},
      {"9999-12-31T23:59:59Z", "2000-01-01T00:00:00Z", false},  // beyond what the clock holds: unreadable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timestamp_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
  // This instant is half a millisecond before the epoch. Rounding down gives -1, whereas cutting
  // towards zero would give 0 and merge it with the first millisecond after the epoch.
  EXPECT_EQ(timestamp_key("1969-12-31T23:59:59.9995Z").millis, -1);
  // Keys give a total order even for unreadable texts, which come before every readable time,
  // including those before 1970.
  EXPECT_LT(timestamp_key("zzz"), timestamp_key("1900-01-01T00:00:00Z"));
  // Both texts name one instant, so the text decides: '+' comes before 'Z' in ASCII. Such a pair
  // is ordered by key although timestamp_newer calls it a tie.
  EXPECT_LT(timestamp_key("2024-05-01T10:00:00+00:00"), timestamp_key("2024-05-01T10:00:00Z"));  // by text
  EXPECT_EQ(newest_timestamp(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(newest_timestamp(std::string("a"), std::nullopt), "a");
  // With two unreadable texts the greater string is taken, so the result does not depend on which
  // side held which.
  EXPECT_EQ(newest_timestamp(std::string("a"), std::string("b")), "b");
  EXPECT_EQ(newest_timestamp(std::string("2024-01-01T10:00:00Z"), std::string("2024-01-01T09:00:00Z")),
            "2024-01-01T10:00:00Z");
}

// Fractions come in groups of three digits: none, 3, 6 or 9, using the smallest group that loses
// nothing. So 120 ms is written .120 and not .12, and 123 µs needs six digits, .000123.
TEST(MergeTimeTexts, NowIsWrittenWithTheShortestExactFraction) {
  using namespace std::chrono;
  const SysTime base = *parse_rfc3339("2024-06-01T12:34:56Z");
  EXPECT_EQ(now_text(FixedClock(base)), "2024-06-01T12:34:56+00:00");
  EXPECT_EQ(now_text(FixedClock(base + milliseconds(120))), "2024-06-01T12:34:56.120+00:00");
  EXPECT_EQ(now_text(FixedClock(base + microseconds(123))), "2024-06-01T12:34:56.000123+00:00");
  EXPECT_EQ(now_text(FixedClock(base + nanoseconds(123456789))), "2024-06-01T12:34:56.123456789+00:00");
}

// Turns a minute count into a time in May 2024, so a larger number is a later time: stamp(249) is
// 2024-05-01T04:09:00Z. The argument must stay below 31 * 1440 = 44640, or the day runs past the
// end of the month.
std::string stamp(int minute) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-05-%02dT%02d:%02d:00Z", 1 + minute / 1440, (minute / 60) % 24, minute % 60);
  return buf;
}

TEST(MergeHistoryCaps, KeepsTheNewest200EntriesAnd100Removals) {
  // The connection has to exist, because normalize_history drops the history of connections the
  // payload does not hold.
  VaultPayload p = payload(R"({"connections":[{"id":"A"}]})");
  CommandHistory h;
  h.connection_id = "A";
  // Every command is different, so none is folded into another as a repeat, and the removals below
  // use other names, so they hide no entry. That leaves the caps as the only reason for anything
  // to disappear.
  for (int i = 0; i < 250; ++i) h.entries.push_back({"cmd " + std::to_string(i), stamp(i)});
  for (int i = 0; i < 150; ++i) h.removed.push_back({"gone " + std::to_string(i), stamp(i)});
  p.history.push_back(h);
  normalize_history(p);
  ASSERT_EQ(p.history.size(), 1u);
  const auto& out = p.history[0];
  // Newest first, 249 down to 50 is exactly 200 entries; for removals 149 down to 50 is 100. The
  // size is asserted first because front() and back() must not be called on an empty list.
  ASSERT_EQ(out.entries.size(), kHistoryEntryCap);
  EXPECT_EQ(out.entries.front().command, "cmd 249");
  EXPECT_EQ(out.entries.back().command, "cmd 50");
  ASSERT_EQ(out.removed.size(), kHistoryRemovedCap);
  EXPECT_EQ(out.removed.front().command, "gone 149");
  EXPECT_EQ(out.removed.back().command, "gone 50");
}

// merge_histories only joins the groups: neither payload here has a connection, yet nothing is
// dropped, and r1 simply precedes l1. Groups come out in connection id order, so A is first
// although local lists B first, and the later clearedAt is kept. Reducing repeated commands is
// tested separately through newest_per_command.
TEST(MergeHistories, RemoteFirstThenLocalCombinedPerConnection) {
  const VaultPayload local = payload(
      R"({"history":[{"connectionId":"B","entries":[{"command":"l1","at":"t"}],"clearedAt":"2024-05-02T00:00:00Z"},{"connectionId":"A","entries":[{"command":"l2","at":"t"}]}]})");
  const VaultPayload remote = payload(
      R"({"history":[{"connectionId":"B","entries":[{"command":"r1","at":"t"}],"removed":[{"command":"x","at":"t"}],"clearedAt":"2024-05-01T00:00:00Z"}]})");
  const auto merged = merge_histories(local.history, remote.history);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].connection_id, "A");
  EXPECT_EQ(merged[1].connection_id, "B");
  EXPECT_EQ(merged[1].entries, (std::vector<HistoryEntry>{{"r1", "t"}, {"l1", "t"}}));
  EXPECT_EQ(merged[1].removed, (std::vector<HistoryEntry>{{"x", "t"}}));
  EXPECT_EQ(merged[1].cleared_at, "2024-05-02T00:00:00Z");
  EXPECT_EQ(newest_per_command({{"a", "2024-05-01T00:00:00Z"}, {"b", "x"}, {"a", "2024-05-02T00:00:00Z"}}),
            (std::vector<HistoryEntry>{{"a", "2024-05-02T00:00:00Z"}, {"b", "x"}}));
}

// ---- Properties over generated vaults ----------------------------------------------------------

struct Generator {
  std::mt19937 rng;
  // Must be off where the two sides are swapped: an unreadable time hands the record to whichever
  // side is remote, so the outcome would then depend on the order of the arguments.
  bool allow_unparsable;
  int side = 0;  // 0 local, 1 remote: times of the two sides never coincide

  explicit Generator(unsigned seed, bool unparsable) : rng(seed), allow_unparsable(unparsable) {}

  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string time() {
    // When allowed, about one time in twelve is unreadable, split between a word and an empty
    // text.
    if (allow_unparsable && pick(12) == 0) return pick(2) ? "jadis" : "";
    // Minutes over four months around the clock's cutoff; the parity tells the sides apart.
    const int minute = pick(60 * 24 * 60) * 2 + side;
    char buf[40];
    // Each step is 30 seconds, so 3 means 00:01:30 on the first day. The largest value, 172799,
    // lands just short of 60 days after the start. With the property clock the expiry limit is
    // 2024-02-20, so tombstones from the first five days expire and later ones stay.
    const SysTime t = *parse_rfc3339("2024-02-15T00:00:00Z") + std::chrono::seconds(minute * 30);
    const std::string s = format_rfc3339(t);
    std::snprintf(buf, sizeof buf, "%s", s.c_str());
    return buf;
  }
  // The small pool of 40 makes the two sides share ids often, also between different kinds of
  // record and with tombstones.
  std::string id() { return "id-" + std::to_string(pick(40)); }

  VaultPayload vault() {
    VaultPayload p;
    p.meta = {"V", "c", time()};
    std::set<std::string> used;
    // Keeps ids unique across all kinds within one vault by drawing until an unused one turns up.
    // It ends because at most 5 folders, 11 connections, 3 snippets and 2 keys, 21 ids in all, are
    // taken from the pool of 40. Raising those limits towards 40 would make it loop without end.
    const auto fresh = [&] {
      for (;;) {
        std::string i = id();
        if (used.insert(i).second) return i;
      }
    };
    for (int n = pick(6); n > 0; --n) {
      Folder f{fresh(), "f", std::nullopt, std::nullopt, std::nullopt};
      // Half of the folders stay without a time, which the merge treats as the epoch.
      if (pick(2)) f.modified_at = time();
      p.folders.push_back(f);
    }
    for (int n = pick(12); n > 0; --n) {
      Connection c;
      c.id = fresh();
      c.name = "c" + std::to_string(pick(100));
      c.modified_at = time();
      // The count and the map are drawn independently, so the merge meets a count without a map, a
      // map without a count, zeros, and totals that disagree with the map.
      if (pick(2)) c.usage_count = static_cast<std::uint32_t>(pick(20));
      if (pick(2)) c.usage_by_device["pc-" + std::to_string(pick(3))] = static_cast<std::uint32_t>(pick(20));
      if (pick(2)) c.last_used_at = time();
      if (pick(3) == 0) c.os_detected = "debian";
      p.connections.push_back(c);
      if (pick(2)) {
        CommandHistory h{c.id, {}, {}, std::nullopt};
        // Only eight command names exist, so repeats within the entries and clashes with the
        // removals below are common.
        for (int e = pick(6); e > 0; --e) h.entries.push_back({"cmd" + std::to_string(pick(8)), time()});
        for (int e = pick(3); e > 0; --e) h.removed.push_back({"cmd" + std::to_string(pick(8)), time()});
        if (pick(4) == 0) h.cleared_at = time();
        p.history.push_back(h);
      }
    }
    for (int n = pick(4); n > 0; --n) p.snippets.push_back({fresh(), "s", "ls", "c", time()});
    for (int n = pick(3); n > 0; --n) {
      VaultSshKey k;
      k.id = fresh();
      k.name = "k";
      k.modified_at = time();
      // Every key needs a private part: the merge drops keys without one, and check_kept would
      // report that as a record lost without a tombstone.
      k.private_key = SecretString("PRIVATE-" + k.id);  // the same key everywhere it exists
      p.ssh_keys.push_back(k);
    }
    // Uses id() and not fresh(), so a tombstone may name a record of this same vault, name
    // nothing, or repeat an id with another time.
    for (int n = pick(8); n > 0; --n) p.deleted.push_back({id(), time()});
    return p;
  }

  // The side must be set before each vault is drawn, since time() reads it. It is left at 1
  // afterwards.
  std::pair<VaultPayload, VaultPayload> pair() {
    side = 0;
    VaultPayload a = vault();
    side = 1;
    VaultPayload b = vault();
    return {std::move(a), std::move(b)};
  }
};

const FixedClock kPropertyClock("2024-05-20T00:00:00Z");

// Takes each input record whose id is missing from the output and demands a tombstone for it. For
// folders that is enough, because a deleted folder stays deleted whatever its time. For other
// kinds the winning copy must also be no newer than the tombstone.
template <class T>
void check_kept(const std::vector<T>& local, const std::vector<T>& remote, const std::vector<T>& out,
                const TombstoneMap& tombstones) {
  std::set<std::string> out_ids;
  for (const auto& r : out) out_ids.insert(r.id);
  for (const auto* side : {&local, &remote}) {
    for (const auto& r : *side) {
      if (out_ids.contains(r.id)) continue;
      const auto t = tombstones.find(r.id);
      // Has to be an ASSERT: the check further down reads t->second, which is not valid for the
      // end iterator.
      ASSERT_NE(t, tombstones.end()) << "record " << r.id << " lost without a tombstone";
      if constexpr (!std::is_same_v<T, Folder>) {
        // The winner of the id must be covered: neither side's copy is newer than the tombstone
        // unless it lost the id to an equally covered one.
        const T* l = nullptr;
        const T* rr = nullptr;
        for (const auto& x : local) if (x.id == r.id) l = &x;
        for (const auto& x : remote) if (x.id == r.id) rr = &x;
        // Repeats the merge's own choice: remote unless local is strictly newer. The record came
        // from one of the two lists, so the winner is never null. An unreadable time on the winner
        // is never newer, so it counts as covered.
        const T* winner = rr;
        if (l && (!rr || timestamp_newer(l->modified_at, rr->modified_at))) winner = l;
        EXPECT_FALSE(timestamp_newer(winner->modified_at, t->second)) << r.id;
      }
    }
  }
}

TEST(MergeProperties, NoRecordLostUnlessANewerTombstoneCoversIt) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Generator g(seed, true);
    auto [local, remote] = g.pair();
    const VaultPayload out = merge_payloads(local, remote, kPropertyClock);
    // Computed apart from the merge with the same lists and clock, so it can stand as the expected
    // deleted list as well as the reason for each missing record.
    const TombstoneMap tombstones = merge_tombstones(local.deleted, remote.deleted, kPropertyClock);
    check_kept(local.connections, remote.connections, out.connections, tombstones);
    check_kept(local.snippets, remote.snippets, out.snippets, tombstones);
    check_kept(local.ssh_keys, remote.ssh_keys, out.ssh_keys, tombstones);
    check_kept(local.folders, remote.folders, out.folders, tombstones);
    // Every tombstone that has not expired is still there.
    EXPECT_EQ(out.deleted, tombstones_to_list(tombstones));
    // The same inputs give the same bytes.
    EXPECT_EQ(write_vault_payload(out), write_vault_payload(merge_payloads(local, remote, kPropertyClock)));
  }
}

TEST(MergeProperties, MergingACopyWithItselfChangesNothingMore) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Generator g(seed, true);
    const VaultPayload x = g.vault();
    // Both arguments are the same object, so every record meets its equal and the tie rule changes
    // nothing; what remains are tombstones, counters and history clean-up.
    const VaultPayload y = merge_payloads(x, x, kPropertyClock);
    // Records stay, in their order, unless a tombstone covers them; only the usage counters of
    // connections are brought into their merged form.
    const TombstoneMap tombstones = merge_tombstones(x.deleted, {}, kPropertyClock);
    std::vector<Connection> expected;
    for (const auto& c : x.connections) {
      const auto t = tombstones.find(c.id);
      // A tombstone at the same instant, or an unreadable time on either side, removes the record,
      // since only a strictly newer record survives.
      if (t == tombstones.end() || timestamp_newer(c.modified_at, t->second)) expected.push_back(c);
    }
    ASSERT_EQ(y.connections.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      Connection c = y.connections[i];
      // The counters are overwritten with the original ones before comparing, because a bare
      // usageCount of 4 legitimately turns into a map with _legacy at 4. Everything else, the
      // position included, must be unchanged.
      c.usage_by_device = expected[i].usage_by_device;
      c.usage_count = expected[i].usage_count;
      EXPECT_EQ(c, expected[i]);
    }
    EXPECT_EQ(y.settings, x.settings);
    EXPECT_EQ(y.meta, x.meta);
    EXPECT_EQ(y.deleted, tombstones_to_list(tombstones));
    // Once merged, a copy merged with itself is left exactly as it is.
    EXPECT_EQ(write_vault_payload(merge_payloads(y, y, kPropertyClock)), write_vault_payload(y));
  }
}

// Removes what depends on argument order: records come remote first, meta comes from remote and
// settings from local. The deleted and history lists need no sorting, as the merge already puts
// them in id order. The parameter is a copy, so the caller's payload is not reordered.
VaultPayload canonical(VaultPayload p) {
  const auto by_id = [](const auto& x, const auto& y) { return x.id < y.id; };
  std::sort(p.connections.begin(), p.connections.end(), by_id);
  std::sort(p.folders.begin(), p.folders.end(), by_id);
  std::sort(p.snippets.begin(), p.snippets.end(), by_id);
  std::sort(p.ssh_keys.begin(), p.ssh_keys.end(), by_id);
  p.meta = {};
  p.settings = {};
  return p;
}

TEST(MergeProperties, SidesSwappedGiveTheSameRecords) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    // Readable times and the parity of the sides rule out ties between timed records. Two folders
    // that both lack a time do tie, but generated folders with the same id and no time are
    // identical, so either winner gives the same bytes.
    Generator g(seed, false);
    auto [a, b] = g.pair();
    const VaultPayload ab = canonical(merge_payloads(a, b, kPropertyClock));
    const VaultPayload ba = canonical(merge_payloads(b, a, kPropertyClock));
    EXPECT_EQ(write_vault_payload(ab), write_vault_payload(ba));
  }
}

}  // namespace
}  // namespace hz
