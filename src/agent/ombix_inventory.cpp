/*
 * Turns the open vault's connections into one compact JSON body and sends it to the agent server
 * with PUT. Entries are copied out under the AppState lock, so serialising and sending work on
 * plain values after that lock is gone. The SHA-256 of the body is stored in OmbixState only after
 * a successful reply, and an unforced push whose digest equals the stored one sends nothing.
 * On-demand pushes report their errors, while the background push drops its outcome.
 */
#include "agent/ombix_inventory.hpp"

#include <algorithm>
#include <utility>

#include <openssl/sha.h>

#include "agent/ombix_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "vault/app_state.hpp"

namespace hz {

namespace {

// Serial shares the "other" text with any value outside the enumeration, which leaves the switch
// the same way.
std::string_view inventory_protocol(ConnectionProtocol p) {
  switch (p) {
    case ConnectionProtocol::Rdp:
      return "rdp";
    case ConnectionProtocol::Ssh:
      return "ssh";
    case ConnectionProtocol::Serial:
      break;
  }
  return "other";
}

// Entries of the open vault; the AppState lock is held only while they are built.
Result<std::vector<InventoryEntry>> open_vault_entries(AppState& app) {
  // The reference taken below points into the guarded value, so the lock has to live until the
  // entries are built. A lock that cannot be had and a vault that is not open give different
  // errors.
  auto lock = app.lock();
  if (!lock) return make_error("coffre indisponible");
  const auto& open = **lock;
  if (!open) return make_error("Coffre verrouillé");
  return inventory_entries(open->payload);
}

}  // namespace

FolderIndex index_vault_folders(const std::vector<Folder>& folders) {
  FolderIndex index;
  for (const auto& f : folders) index[f.id] = FolderIndexEntry{f.name, f.parent_id};
  return index;
}

// Walks from the given folder outwards, then joins the names in reverse. With C inside B inside A,
// names holds C, B, A and the result is "A/B/C". If B's parent id is not in the index, the walk
// ends there and the result is "B/C".
std::optional<std::string> folder_path(const FolderIndex& index, const std::optional<std::string>& folder_id) {
  if (!folder_id || index.empty()) return std::nullopt;
  auto it = index.find(*folder_id);
  if (it == index.end()) return std::nullopt;
  // Pointers into the index avoid copying names; they stay valid because the index is not changed
  // during the walk.
  std::vector<const std::string*> names;
  // A parent loop or a very deep chain stops at the depth limit.
  while (names.size() < kFolderPathDepth) {
    names.push_back(&it->second.name);
    if (!it->second.parent_id) break;
    it = index.find(*it->second.parent_id);
    if (it == index.end()) break;
  }
  std::string path;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    if (!path.empty()) path += '/';
    path += **n;
  }
  return path;
}

// The trimmed host is what goes out, so changing only the blanks around a host leaves the digest
// as it was.
std::optional<InventoryEntry> inventory_entry(const Connection& c, const FolderIndex& index) {
  const std::string_view host = trim_unicode(c.host);
  if (host.empty()) return std::nullopt;
  return InventoryEntry{c.id, c.name, std::string(host), c.port, std::string(inventory_protocol(c.protocol)),
                        folder_path(index, c.folder_id), c.tags};
}

// The folder index is built once for the whole payload, and entries keep the order of the
// connections. Reordering connections therefore changes the body and its digest.
std::vector<InventoryEntry> inventory_entries(const VaultPayload& payload) {
  const FolderIndex index = index_vault_folders(payload.folders);
  std::vector<InventoryEntry> out;
  for (const auto& c : payload.connections)
    if (auto e = inventory_entry(c, index)) out.push_back(std::move(*e));
  return out;
}

std::string inventory_body(const std::vector<InventoryEntry>& entries) {
  // nlohmann's object keeps its members sorted, which is the order the digest is taken over.
  Json list = Json::array();
  for (const auto& e : entries) {
    Json o = {{"host", e.host}, {"id", e.id}, {"name", e.name}, {"port", e.port}, {"protocol", e.protocol},
              {"tags", e.tags}};
    // A connection without a known folder has no "folder" member at all, rather than a null one.
    if (e.folder) o["folder"] = *e.folder;
    list.push_back(std::move(o));
  }
  // Invalid UTF-8 in a name or tag is replaced instead of making dump throw, so the text can also
  // be parsed back in push_inventory. An empty vault gives {"connections":[]}.
  return Json{{"connections", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

InventoryDigest inventory_digest(const std::string& body) {
  InventoryDigest d{};
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), d.data());
  return d;
}

// With no digest stored, the comparison in push_inventory cannot match, so the next unforced push
// is sent.
void clear_inventory_digest(OmbixState& state) {
  auto lock = state.last_accepted().lock();
  if (lock) **lock = std::nullopt;
}

asio::awaitable<Result<std::uint64_t>> push_inventory(SyncApp app, std::shared_ptr<OmbixState> state,
                                                      std::vector<InventoryEntry> entries, bool forced) {
  const std::uint64_t count = entries.size();
  std::string body = inventory_body(entries);
  const InventoryDigest digest = inventory_digest(body);
  // The lock is released at the end of this block, before the coroutine suspends on the network
  // call. If it cannot be had, the inventory is sent anyway.
  if (!forced) {
    auto lock = state->last_accepted().lock();
    if (lock && **lock == digest) co_return count;
  }
  // The body is sent as these very bytes: parse them back only to hand them to the client.
  std::string method = "PUT", path = "/remote/inventory";
  std::optional<Json> sent = Json::parse(body);
  auto reply = co_await ombix_call(app, std::move(method), std::move(path), std::move(sent));
  // A failed call leaves the stored digest alone, so the next unforced push of the same entries is
  // not skipped because of this attempt.
  if (!reply) co_return reply.error();
  {
    auto lock = state->last_accepted().lock();
    if (lock) **lock = digest;
  }
  co_return count;
}

asio::awaitable<Result<std::uint64_t>> push_inventory_now(SyncApp app, std::shared_ptr<OmbixState> state) {
  // The entries are read before app is moved into the push below.
  auto entries = open_vault_entries(*app.app);
  if (!entries) co_return entries.error();
  co_return co_await push_inventory(std::move(app), std::move(state), std::move(entries).value(), true);
}

void start_inventory_push(SyncApp app, std::shared_ptr<OmbixState> state, bool switch_on,
                          const asio::any_io_executor& executor) {
  if (!switch_on || !app.app || !state) return;
  // The vault is read here, before the coroutine starts, so the push carries the state at the time
  // of the call even if the vault is locked meanwhile.
  auto entries = open_vault_entries(*app.app);
  if (!entries) return;
  // The lambda captures nothing and takes its data as by-value parameters. These live in the
  // coroutine frame, whereas captures would vanish with the temporary lambda while the push is
  // still suspended.
  asio::co_spawn(
      executor,
      [](SyncApp a, std::shared_ptr<OmbixState> s, std::vector<InventoryEntry> e) -> asio::awaitable<void> {
        (void)co_await push_inventory(std::move(a), std::move(s), std::move(e), false);
      }(std::move(app), std::move(state), std::move(entries).value()),
      asio::detached);
}

}  // namespace hz
