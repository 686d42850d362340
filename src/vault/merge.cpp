/*
 * Merges two copies of a vault payload into one and brings command history into its normal form.
 * merge_payloads settles the tombstones first, runs the record lists through merge_records with a
 * newer test, a combine step and a keep filter, and builds the history after the connections,
 * because only histories of surviving connections are kept. normalize_history sends a single
 * payload through the same history code, moving entries where the merge copies them. Times are
 * compared in two ways: timestamp_newer is false when either text does not parse, while
 * compare_keys orders any two texts, by millisecond and then by the text itself.
 */
#include "vault/merge.hpp"

#include <algorithm>
#include <limits>
#include <functional>
#include <type_traits>
#include <utility>

namespace hz {
namespace {

// Ordering key without the text, so that it survives moves of the string it came from.
struct Key {
  // When this is false, millis stays 0 and carries no meaning; compare_keys then looks at the text
  // alone.
  bool parses = false;
  std::int64_t millis = 0;
};

// Rounds towards minus infinity, where plain division rounds towards zero. One nanosecond before
// 1970 is -1: -1 / 1'000'000 gives 0 with remainder -1, the signs differ, so the result becomes -1
// and the time does not share a millisecond with the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Key key_of(std::string_view text) {
  const auto t = parse_rfc3339(text);
  if (!t) return {};
  // Digits below the millisecond are dropped here, so two times within one millisecond get equal
  // keys and are ordered by their text.
  return {true, floor_div(t->time_since_epoch().count(), 1'000'000)};
}

// <0, 0, >0 as (a, at) orders before, with, after (b, bt).
int compare_keys(Key a, std::string_view at, Key b, std::string_view bt) {
  // A time that parses beats one that does not, whatever the texts say.
  if (a.parses != b.parses) return a.parses ? 1 : -1;
  if (a.parses && a.millis != b.millis) return a.millis < b.millis ? -1 : 1;
  // Reached when neither text parses or both fall in the same millisecond. The result is 0 only
  // for identical texts: "2024-01-01T00:00:00Z" orders after "2024-01-01T00:00:00+00:00", because
  // 'Z' is a higher byte than '+'.
  const int c = at.compare(bt);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Added in 64 bits so that the sum cannot wrap before the check: 0xFFFFFFFF + 1 stays 0xFFFFFFFF
  // instead of becoming 0.
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

// Open-addressing index from a text to a position, built for one call: one allocation instead of
// a node per entry. The texts must outlive the index.
class TextIndex {
 public:
  // Marks a free slot and also means "not found", so it must not be stored as a value: the slot
  // would look free again.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit TextIndex(std::size_t expected) {
    // The capacity is a power of two, which lets the mask replace a modulo, and at least twice the
    // expected count. For 9 texts it goes from 16 to 32. The table does not grow, so callers must
    // pass an upper bound of the distinct texts; the probe loops rely on finding a free slot to
    // stop.
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
  }

  // The value stored for key, after storing `value` when the key was new.
  std::uint32_t& emplace(std::string_view key, std::uint32_t value, bool* inserted = nullptr) {
    const std::size_t h = std::hash<std::string_view>{}(key);
    // Linear probing: start at the slot the hash points to and step forward, wrapping round at the
    // end of the table.
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == kNone) {
        s = Slot{h, key, value};
        if (inserted) *inserted = true;
        return s.value;
      }
      // Comparing the full hash first spares a text comparison for most other keys met on the way.
      if (s.hash == h && s.key == key) {
        if (inserted) *inserted = false;
        // A known key keeps its old value. The caller may overwrite it through the returned
        // reference, as merge_records does.
        return s.value;
      }
    }
  }

  std::uint32_t find(std::string_view key) const {
    const std::size_t h = std::hash<std::string_view>{}(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      // A free slot proves the key absent: nothing is removed from the table, so emplace would
      // have used this slot at the latest.
      if (s.value == kNone) return kNone;
      if (s.hash == h && s.key == key) return s.value;
    }
  }
  bool contains(std::string_view key) const { return find(key) != kNone; }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    std::uint32_t value = kNone;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Remote records first (winner per id), then local-only ones, then the tombstones applied.
template <class T, class Newer, class Combine, class Keep>
std::vector<T> merge_records(const std::vector<T>& local, const std::vector<T>& remote, Newer local_newer,
                             Combine combine, Keep keep) {
  // Local id -> the last local record with it; met_by_remote tells which ids the remote side has.
  TextIndex local_by_id(local.size());
  // The assignment after emplace lets a later duplicate replace the earlier position: for ids A,
  // B, A the index maps A to 2.
  for (std::uint32_t i = 0; i < local.size(); ++i) local_by_id.emplace(local[i].id, i) = i;
  std::vector<bool> met_by_remote(local.size(), false);

  std::vector<T> out;
  out.reserve(remote.size() + local.size());
  for (const T& r : remote) {
    const std::uint32_t li = local_by_id.find(r.id);
    if (li == TextIndex::kNone) {
      if (keep(r)) out.push_back(r);
      continue;
    }
    // Set even if keep rejects the merged record below; otherwise the loop over local records
    // would offer the local version again.
    met_by_remote[li] = true;
    const T& l = local[li];
    // When neither side is strictly newer, or a time does not parse, local_newer is false and the
    // remote record wins.
    T merged = combine(l, r, local_newer(l, r));
    if (keep(merged)) out.push_back(std::move(merged));
  }
  for (const T& l : local) {
    // The lookup cannot fail, since each local id was indexed above. Local records sharing an id
    // also share one flag, so a remote match skips them all.
    if (!met_by_remote[local_by_id.find(l.id)] && keep(l)) out.push_back(l);
  }
  return out;
}

// The winner supplies the plain fields, but usage counts, last use and the detected system are
// drawn from both sides, so use recorded on the losing side is not lost.
Connection combine_connections(const Connection& l, const Connection& r, bool local_wins) {
  const Connection& winner = local_wins ? l : r;
  const Connection& other = local_wins ? r : l;
  Connection out = winner;

  // Takes the larger count per device rather than the sum, since both copies may include the same
  // uses: 5 here and 7 there give 7, not 12. Merging the same copies again therefore changes
  // nothing.
  UsageByDevice usage = l.usage_by_device;
  for (const auto& [device, count] : r.usage_by_device) {
    auto [it, inserted] = usage.try_emplace(device, count);
    if (!inserted) it->second = std::max(it->second, count);
  }
  std::uint32_t total = 0;
  for (const auto& [device, count] : usage) total = saturating_add(total, count);
  // Counts from before per-device counting live on as "_legacy".
  for (const Connection* side : {&l, &r}) {
    // Only a side without per-device counts adds to "_legacy", and only the part above the running
    // total. With {a: 3} on one side and a bare count of 10 on the other, "_legacy" gets 7 and the
    // total becomes 10. Raising the total keeps the second side from adding the same uses again.
    const std::uint32_t count = side->usage_count.value_or(0);
    if (side->usage_by_device.empty() && count > total) {
      auto& legacy = usage["_legacy"];
      legacy = saturating_add(legacy, count - total);
      total = count;
    }
  }
  out.usage_by_device = std::move(usage);
  // A total of zero is stored as no count at all.
  out.usage_count = total == 0 ? std::nullopt : std::optional<std::uint32_t>(total);
  out.last_used_at = newest_timestamp(l.last_used_at, r.last_used_at);
  if (!winner.os_detected) out.os_detected = other.os_detected;
  return out;
}

VaultSshKey combine_keys(const VaultSshKey& l, const VaultSshKey& r, bool local_wins) {
  VaultSshKey out = local_wins ? l : r;
  // The winner may lack the private key while the other side has it, so the key is filled in
  // separately from the other fields. If both are empty it stays empty, and merge_payloads drops
  // the record at the end.
  if (out.private_key.empty()) out.private_key = !l.private_key.empty() ? l.private_key : r.private_key;
  return out;
}

template <class T>
T take_winner(const T& l, const T& r, bool local_wins) {
  return local_wins ? l : r;
}

template <class T>
bool local_newer_by_modified(const T& l, const T& r) {
  return timestamp_newer(l.modified_at, r.modified_at);
}

bool local_folder_newer(const Folder& l, const Folder& r) {
  // A folder without a modification time counts as modified at the epoch, so it loses to a later
  // dated one; if both lack a time, the remote folder wins.
  return timestamp_newer(l.modified_at ? std::string_view(*l.modified_at) : kEpochTimestamp,
                         r.modified_at ? std::string_view(*r.modified_at) : kEpochTimestamp);
}

// A record survives its tombstone only when modified strictly after it.
template <class T>
auto survives(const TombstoneMap& tombstones) {
  // Holds a reference, so the map must outlive the returned test. If either time does not parse,
  // timestamp_newer is false and the record stays deleted.
  return [&tombstones](const T& rec) {
    const auto it = tombstones.find(rec.id);
    return it == tombstones.end() || timestamp_newer(rec.modified_at, it->second);
  };
}

// Groups histories by connectionId in walking order, combining duplicates; ascending by id.
std::vector<CommandHistory> group_histories(std::vector<CommandHistory> walk) {
  TextIndex index(walk.size());
  std::vector<CommandHistory> groups;
  groups.reserve(walk.size());
  for (CommandHistory& h : walk) {
    const std::uint32_t at = index.find(h.connection_id);
    if (at == TextIndex::kNone) {
      groups.push_back(std::move(h));
      // The key must refer to the stored id: reserve() keeps it in place.
      index.emplace(groups.back().connection_id, static_cast<std::uint32_t>(groups.size() - 1));
      continue;
    }
    CommandHistory& stored = groups[at];
    // Duplicates are only joined here: the newest clear time is kept and the lists are appended.
    // Repeated commands, cleared entries and the caps are left to normalize_history.
    stored.cleared_at = newest_timestamp(stored.cleared_at, h.cleared_at);
    stored.entries.insert(stored.entries.end(), std::make_move_iterator(h.entries.begin()),
                          std::make_move_iterator(h.entries.end()));
    stored.removed.insert(stored.removed.end(), std::make_move_iterator(h.removed.begin()),
                          std::make_move_iterator(h.removed.end()));
  }
  // Sorting must wait until the walk is over, because the index holds positions in this vector and
  // views of its ids.
  std::sort(groups.begin(), groups.end(),
            [](const CommandHistory& a, const CommandHistory& b) { return a.connection_id < b.connection_id; });
  return groups;
}

// Normalisation works on pointers into the source histories and copies (or moves, when the
// sources are being replaced) only the entries that survive.
template <class E>
struct Held {
  // Parsed once and kept beside the entry, so that sorting does not parse the time again for each
  // comparison.
  Key key;
  // Not owned: the source histories must stay in place until take_entries has run.
  E* entry;
};

template <class E>
struct GroupView {
  std::string_view id;
  const std::string* cleared_at = nullptr;
  std::vector<E*> entries;
  std::vector<E*> removed;
};

void keep_newest(const std::string*& stored, const std::optional<std::string>& next) {
  if (!next) return;
  // Points into the source instead of copying the text. On equal keys the time met first stays.
  if (!stored || timestamp_key(*next) > timestamp_key(*stored)) stored = &*next;
}

// One entry per command (the strictly newest; the first met on ties), newest first.
template <class E>
std::vector<Held<E>> newest_held(const std::vector<E*>& list) {
  std::vector<Held<E>> held;
  held.reserve(list.size());
  TextIndex by_command(list.size());
  for (E* e : list) {
    const Key k = key_of(e->at);
    bool inserted = false;
    // Offers the next free position in held; for a command already seen, the position of its
    // current holder comes back instead.
    const std::uint32_t at = by_command.emplace(e->command, static_cast<std::uint32_t>(held.size()), &inserted);
    if (inserted) {
      held.push_back(Held<E>{k, e});
    } else if (compare_keys(k, e->at, held[at].key, held[at].entry->at) > 0) {
      // Replaced in place, so the indexed position stays right. For ls at 1, pwd at 2, ls at 3,
      // the list becomes ls at 3, pwd at 2.
      held[at] = Held<E>{k, e};
    }
  }
  std::sort(held.begin(), held.end(), [](const Held<E>& a, const Held<E>& b) {
    const int c = compare_keys(a.key, a.entry->at, b.key, b.entry->at);
    if (c != 0) return c > 0;
    // Commands are unique by now, so this tie-break leaves no two entries equal and the order does
    // not depend on the input order.
    return a.entry->command < b.entry->command;
  });
  return held;
}

template <class E>
void take_entries(std::vector<HistoryEntry>& out, const std::vector<Held<E>>& held) {
  out.reserve(held.size());
  for (const Held<E>& h : held) {
    // Const sources belong to the caller and are copied; mutable ones are about to be replaced and
    // can give up their strings.
    if constexpr (std::is_const_v<E>) {
      out.push_back(*h.entry);
    } else {
      out.push_back(std::move(*h.entry));
    }
  }
}

template <class E>
CommandHistory normalized_group(const GroupView<E>& g) {
  const Key cleared = g.cleared_at ? key_of(*g.cleared_at) : Key{};
  const auto after_clear = [&](const Held<E>& h) {
    // An entry dated exactly at the clear time goes too; only strictly later ones stay.
    return !g.cleared_at || compare_keys(h.key, h.entry->at, cleared, *g.cleared_at) > 0;
  };

  std::vector<Held<E>> removed = newest_held(g.removed);
  std::erase_if(removed, [&](const Held<E>& h) { return !after_clear(h); });
  // The list is sorted newest first, so the cut drops the oldest removals.
  if (removed.size() > kHistoryRemovedCap) removed.resize(kHistoryRemovedCap);

  TextIndex removal(removed.size());
  for (std::uint32_t i = 0; i < removed.size(); ++i) removal.emplace(removed[i].entry->command, i);

  std::vector<Held<E>> entries = newest_held(g.entries);
  // A command run again after its removal comes back; its removal stays.
  std::erase_if(entries, [&](const Held<E>& h) {
    if (!after_clear(h)) return true;
    const std::uint32_t r = removal.find(h.entry->command);
    // A tie favours the removal: a command run at the same time as its removal stays hidden, and
    // only a later run brings it back.
    return r != TextIndex::kNone &&
           compare_keys(h.key, h.entry->at, removed[r].key, removed[r].entry->at) <= 0;
  });
  // Capped after filtering, so cleared and removed commands do not take up places.
  if (entries.size() > kHistoryEntryCap) entries.resize(kHistoryEntryCap);

  CommandHistory out;
  out.connection_id = std::string(g.id);
  if (g.cleared_at) out.cleared_at = *g.cleared_at;
  // Moving may empty the source strings, so this comes after the last use of the removal index,
  // whose keys are views of them.
  take_entries(out.entries, entries);
  take_entries(out.removed, removed);
  return out;
}

// The histories of the sources walked in order, grouped by connection, kept only for the given
// connections, normalised; ascending by connectionId.
template <class List>
std::vector<CommandHistory> normalized_histories(std::initializer_list<List*> sources, const TextIndex& connections) {
  using H = std::conditional_t<std::is_const_v<List>, const CommandHistory, CommandHistory>;
  using E = std::conditional_t<std::is_const_v<List>, const HistoryEntry, HistoryEntry>;
  // An upper bound for the number of groups, as TextIndex requires; histories sharing a connection
  // make the real number smaller.
  std::size_t count = 0;
  for (List* list : sources) count += list->size();
  TextIndex index(count);
  std::vector<GroupView<E>> groups;
  groups.reserve(count);
  for (List* list : sources) {
    for (H& h : *list) {
      if (!connections.contains(h.connection_id)) continue;
      bool inserted = false;
      const std::uint32_t at =
          index.emplace(h.connection_id, static_cast<std::uint32_t>(groups.size()), &inserted);
      if (inserted) groups.push_back(GroupView<E>{h.connection_id, nullptr, {}, {}});
      GroupView<E>& g = groups[at];
      keep_newest(g.cleared_at, h.cleared_at);
      // Collected in source order, which matters for ties: newest_held keeps the first entry met,
      // so the earlier source wins.
      for (E& e : h.entries) g.entries.push_back(&e);
      for (E& e : h.removed) g.removed.push_back(&e);
    }
  }
  // The positions in index no longer match after this sort; it is not used again.
  std::sort(groups.begin(), groups.end(), [](const GroupView<E>& a, const GroupView<E>& b) { return a.id < b.id; });
  std::vector<CommandHistory> out;
  out.reserve(groups.size());
  for (const GroupView<E>& g : groups) {
    CommandHistory h = normalized_group(g);
    // An empty group stays only to remember when it was cleared.
    if (!h.entries.empty() || !h.removed.empty() || h.cleared_at) out.push_back(std::move(h));
  }
  return out;
}

TextIndex connection_index(const VaultPayload& payload) {
  TextIndex ids(payload.connections.size());
  // The 0 is only a marker of presence. The keys are views of the payload's ids, so its
  // connections must not change while the index is in use.
  for (const auto& c : payload.connections) ids.emplace(c.id, 0);
  return ids;
}

void drop_keys_without_private_key(VaultPayload& payload) {
  std::erase_if(payload.ssh_keys, [](const VaultSshKey& k) { return k.private_key.empty(); });
}

}  // namespace

std::strong_ordering TimestampKey::operator<=>(const TimestampKey& o) const {
  const int c = compare_keys(Key{parses, millis}, text, Key{o.parses, o.millis}, o.text);
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

bool timestamp_newer(std::string_view a, std::string_view b) {
  const auto ta = parse_rfc3339(a);
  if (!ta) return false;
  const auto tb = parse_rfc3339(b);
  // False does not mean "older": with an unparsable text the answer is false in both directions.
  return tb && *ta > *tb;
}

TimestampKey timestamp_key(std::string_view text) {
  const Key k = key_of(text);
  return TimestampKey{k.parses, k.millis, text};
}

std::optional<std::string> newest_timestamp(const std::optional<std::string>& a,
                                            const std::optional<std::string>& b) {
  if (!a) return b;
  if (!b) return a;
  return timestamp_key(*b) > timestamp_key(*a) ? b : a;
}

std::string now_text(const Clock& clock) { return format_rfc3339(clock.now()); }

TombstoneMap merge_tombstones(const std::vector<Tombstone>& first, const std::vector<Tombstone>& second,
                              const Clock& clock) {
  TombstoneMap map;
  map.reserve(first.size() + second.size());
  for (const auto* list : {&first, &second}) {
    for (const Tombstone& t : *list) {
      auto [it, inserted] = map.try_emplace(t.id, t.deleted_at);
      // A stored time that does not parse is not replaced, because nothing compares as newer than
      // it.
      if (!inserted && timestamp_newer(t.deleted_at, it->second)) it->second = t.deleted_at;
    }
  }
  const SysTime cutoff = clock.now() - std::chrono::seconds(kTombstoneLifetimeSeconds);
  std::erase_if(map, [&](const auto& entry) {
    const auto t = parse_rfc3339(entry.second);
    // A tombstone exactly 90 days old is dropped; one whose time does not parse has no known age
    // and stays.
    return t && *t <= cutoff;
  });
  return map;
}

std::vector<Tombstone> tombstones_to_list(const TombstoneMap& map) {
  std::vector<Tombstone> list;
  list.reserve(map.size());
  for (const auto& [id, at] : map) list.push_back(Tombstone{id, at});
  // The map has no fixed order, so sorting makes equal maps give equal lists.
  std::sort(list.begin(), list.end(), [](const Tombstone& a, const Tombstone& b) { return a.id < b.id; });
  return list;
}

void record_deletions(const VaultPayload& base, VaultPayload& incoming, const Clock& clock) {
  TombstoneMap map = merge_tombstones(base.deleted, incoming.deleted, clock);
  // One set of ids for all four kinds of record: an id still used by any kind does not count as
  // deleted.
  TextIndex present(incoming.connections.size() + incoming.folders.size() + incoming.snippets.size() +
                    incoming.ssh_keys.size());
  for (const auto& r : incoming.connections) present.emplace(r.id, 0);
  for (const auto& r : incoming.folders) present.emplace(r.id, 0);
  for (const auto& r : incoming.snippets) present.emplace(r.id, 0);
  for (const auto& r : incoming.ssh_keys) present.emplace(r.id, 0);
  const std::string now = now_text(clock);
  const auto mark = [&](const std::string& id) {
    // Overwrites an older tombstone for the same id, so the deletion counts from now.
    if (!present.contains(id)) map.insert_or_assign(id, now);
  };
  for (const auto& r : base.connections) mark(r.id);
  for (const auto& r : base.folders) mark(r.id);
  for (const auto& r : base.snippets) mark(r.id);
  for (const auto& r : base.ssh_keys) mark(r.id);
  incoming.deleted = tombstones_to_list(map);
}

VaultPayload merge_payloads(const VaultPayload& local, const VaultPayload& remote, const Clock& clock) {
  // Needed before any record list, since the keep filters below refer to this map.
  const TombstoneMap tombstones = merge_tombstones(local.deleted, remote.deleted, clock);
  VaultPayload out;
  out.meta = remote.meta;
  out.folders = merge_records(local.folders, remote.folders, local_folder_newer, take_winner<Folder>,
                              // A deleted folder never comes back.
                              [&](const Folder& f) { return !tombstones.contains(f.id); });
  out.connections = merge_records(local.connections, remote.connections, local_newer_by_modified<Connection>,
                                  combine_connections, survives<Connection>(tombstones));
  out.settings = local.settings;
  out.deleted = tombstones_to_list(tombstones);
  out.snippets = merge_records(local.snippets, remote.snippets, local_newer_by_modified<Snippet>,
                               take_winner<Snippet>, survives<Snippet>(tombstones));
  out.ssh_keys = merge_records(local.ssh_keys, remote.ssh_keys, local_newer_by_modified<VaultSshKey>,
                               combine_keys, survives<VaultSshKey>(tombstones));
  // Same result as merge_histories then normalize_history, without copying what gets dropped.
  out.history = normalized_histories<const std::vector<CommandHistory>>({&remote.history, &local.history},
                                                                        connection_index(out));
  // Comes after the merge, so that combine_keys could first take a missing private key from the
  // other side.
  drop_keys_without_private_key(out);
  return out;
}

std::vector<CommandHistory> merge_histories(const std::vector<CommandHistory>& local,
                                            const std::vector<CommandHistory>& remote) {
  std::vector<CommandHistory> walk;
  walk.reserve(remote.size() + local.size());
  // Remote goes first so that groups collect its entries ahead of the local ones.
  walk.insert(walk.end(), remote.begin(), remote.end());
  walk.insert(walk.end(), local.begin(), local.end());
  return group_histories(std::move(walk));
}

void normalize_history(VaultPayload& payload) {
  // The list type is not const, so entries are moved out of payload.history, which is then
  // replaced as a whole.
  std::vector<CommandHistory> history =
      normalized_histories<std::vector<CommandHistory>>({&payload.history}, connection_index(payload));
  payload.history = std::move(history);
  drop_keys_without_private_key(payload);
}

std::vector<HistoryEntry> newest_per_command(std::vector<HistoryEntry> list) {
  std::vector<HistoryEntry*> pointers;
  pointers.reserve(list.size());
  for (HistoryEntry& e : list) pointers.push_back(&e);
  std::vector<HistoryEntry> out;
  // The pointers refer to this function's own copy of the list, so moving the entries out does not
  // touch the caller's data.
  take_entries(out, newest_held(pointers));
  return out;
}

}  // namespace hz
