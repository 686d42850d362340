#pragma once
// The inventory sent to the agent server: one entry per connection with a host, with its folder path
// and tags, never a credential. A background push is skipped when the server already accepted the
// same bytes in this run (the digest in OmbixState); on-demand pushes always send.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "agent/ombix_state.hpp"
#include "common/result.hpp"
#include "sync/sync_context.hpp"
#include "vault/records.hpp"

namespace hz {

struct InventoryEntry {
  std::string id;
  std::string name;
  std::string host;  // trimmed
  std::uint32_t port = 0;
  std::string protocol;  // "rdp", "ssh" or "other"
  std::optional<std::string> folder;
  std::vector<std::string> tags;
};

struct FolderIndexEntry {
  std::string name;
  std::optional<std::string> parent_id;
};
using FolderIndex = std::map<std::string, FolderIndexEntry>;

inline constexpr std::size_t kFolderPathDepth = 32;

// Folder id to name and parent; of two folders with one id, the later wins.
FolderIndex index_vault_folders(const std::vector<Folder>& folders);
// "A/B/C", outermost first, the 32 innermost names at most; none when the folder is unknown.
std::optional<std::string> folder_path(const FolderIndex& index, const std::optional<std::string>& folder_id);
// None when the connection's host is blank.
std::optional<InventoryEntry> inventory_entry(const Connection& c, const FolderIndex& index);
std::vector<InventoryEntry> inventory_entries(const VaultPayload& payload);

// {"connections":[...]}: compact, members in alphabetical order; these bytes are sent and digested.
std::string inventory_body(const std::vector<InventoryEntry>& entries);
InventoryDigest inventory_digest(const std::string& body);

// Sends one inventory unless (not forced) the server accepted these bytes last; answers the count.
asio::awaitable<Result<std::uint64_t>> push_inventory(SyncApp app, std::shared_ptr<OmbixState> state,
                                                      std::vector<InventoryEntry> entries, bool forced);
// The open vault's inventory, forced.
asio::awaitable<Result<std::uint64_t>> push_inventory_now(SyncApp app, std::shared_ptr<OmbixState> state);
// After an unlock, save, password change or key store: with the switch on, a detached background
// push of the open vault's inventory whose result is dropped. Returns at once.
void start_inventory_push(SyncApp app, std::shared_ptr<OmbixState> state, bool switch_on,
                          const asio::any_io_executor& executor);

// Forgets the accepted digest (the switch changed, or sync now points elsewhere).
void clear_inventory_digest(OmbixState& state);

}  // namespace hz
