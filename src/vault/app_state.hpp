#pragma once
// The open vault and the shared state that holds it while the vault is unlocked.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "vault/kdf.hpp"
#include "vault/records.hpp"

namespace hz {

inline constexpr std::string_view kStateCorruptedText = "état interne corrompu";
inline constexpr std::string_view kVaultLockedText = "la base est verrouillée";
inline constexpr std::string_view kConnectionNotFoundText = "connexion introuvable dans la base";
inline constexpr std::size_t kHistoryDepth = 16;

struct SupersededPayload {
  std::uint64_t revision = 0;
  VaultPayload payload;
};

// Revision of the current payload (0 at every opening) and the payloads that changes replaced, oldest first.
struct VaultHistory {
  std::uint64_t revision = 0;
  std::deque<SupersededPayload> superseded;
};

// Appends (revision, replaced), keeps the last 16, then raises the revision by one.
// Callers hold the AppState lock (save, synchronisation merge, SSH key store).
void push_history(VaultHistory& history, VaultPayload replaced);

// Owns everything; the key and the password copy are wiped when it is dropped.
struct UnlockedVault {
  std::filesystem::path path;
  VaultPayload payload;  // private keys included
  KdfHeader kdf;
  VaultHistory history;
  std::optional<SecretString> password;  // absent after a Windows Hello unlock
  SecretBytes key;                       // 32 bytes
};

// One lock around the optional open vault; absent means locked. A holder that failed half-way
// poisons it, and every later user answers kStateCorruptedText.
class AppState : public Guarded<std::optional<UnlockedVault>> {
 public:
  AppState() = default;
};

// Runs fn(connection, vault) on the open vault's connection with that id, under the AppState lock
// (so fn stays short and copies out what it needs). fn returns a Result; the look-up's own failures
// answer kStateCorruptedText, kVaultLockedText or kConnectionNotFoundText.
template <class F>
auto with_open_connection(AppState& state, std::string_view connection_id, F&& fn)
    -> decltype(fn(std::declval<const Connection&>(), std::declval<const UnlockedVault&>())) {
  auto lock = state.lock();
  if (!lock) return Error{std::string(kStateCorruptedText)};
  const std::optional<UnlockedVault>& open = **lock;
  if (!open) return Error{std::string(kVaultLockedText)};
  for (const auto& c : open->payload.connections)
    if (c.id == connection_id) return fn(c, *open);
  return Error{std::string(kConnectionNotFoundText)};
}

}  // namespace hz
