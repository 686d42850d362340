#pragma once
// Three-way merge of vault copies: tombstones, record-by-record merge, history normalisation.
// Pure value transformations; time comes only from the injected clock.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/timestamp.hpp"
#include "vault/records.hpp"

namespace hz {

// How long a tombstone lives after its deletion time.
inline constexpr std::int64_t kTombstoneLifetimeSeconds = 7'776'000;  // 90 days
inline constexpr std::size_t kHistoryEntryCap = 200;
inline constexpr std::size_t kHistoryRemovedCap = 100;

// True when both texts are RFC 3339 times and a is strictly later than b (to the nanosecond).
bool timestamp_newer(std::string_view a, std::string_view b);

// Ordering key of a time text: unparsable texts sort below every parsable one, then by text.
struct TimestampKey {
  bool parses = false;
  std::int64_t millis = 0;
  std::string_view text;  // refers to the text the key was made from
  std::strong_ordering operator<=>(const TimestampKey& o) const;
  bool operator==(const TimestampKey& o) const { return (*this <=> o) == 0; }
};
TimestampKey timestamp_key(std::string_view text);
// The later of two optional times by timestamp_key; b wins only when strictly greater.
std::optional<std::string> newest_timestamp(const std::optional<std::string>& a,
                                            const std::optional<std::string>& b);

// Current time in the form the core writes ("+00:00", 0/3/6/9 fraction digits).
std::string now_text(const Clock& clock);

// Record id -> deletedAt.
using TombstoneMap = std::unordered_map<std::string, std::string>;
// Latest parsable time per id (first met kept on ties); entries older than 90 days dropped.
TombstoneMap merge_tombstones(const std::vector<Tombstone>& first, const std::vector<Tombstone>& second,
                              const Clock& clock = system_clock());
// Sorted by id.
std::vector<Tombstone> tombstones_to_list(const TombstoneMap& map);

// Replaces incoming.deleted by both lists' tombstones plus one dated now for every record of base
// (connection, folder, snippet, SSH key) whose id incoming no longer holds.
void record_deletions(const VaultPayload& base, VaultPayload& incoming, const Clock& clock = system_clock());

// The merged payload: remote records first, then local-only ones, newer side per id, tombstones
// applied, local settings kept, histories combined; normalised.
VaultPayload merge_payloads(const VaultPayload& local, const VaultPayload& remote,
                            const Clock& clock = system_clock());

// One history per connectionId, ascending by connectionId.
std::vector<CommandHistory> merge_histories(const std::vector<CommandHistory>& local,
                                            const std::vector<CommandHistory>& remote);

// Rebuilds payload.history (grouped, filtered, newest first, capped) and drops SSH keys that have
// no private key.
void normalize_history(VaultPayload& payload);

// One entry per command, newest first (ties by command ascending).
std::vector<HistoryEntry> newest_per_command(std::vector<HistoryEntry> list);

}  // namespace hz
