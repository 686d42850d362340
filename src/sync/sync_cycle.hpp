#pragma once
// The pull-merge-push cycle with the server's copy, the push of the local file, and sync_now.
// Every outcome goes to SyncState under the generation rule; nothing is returned to a caller.
#include <cstdint>
#include <string_view>

#include <asio.hpp>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "sync/sync_context.hpp"
#include "vault/kdf.hpp"

namespace hz {

enum class PushOutcome { Done, Conflict };

// Standard base64 salt of the header (BadHeader on failure), then the vault's own derivation, whose
// cost ceilings bound what a server copy may ask for.
VaultResult<SecretBytes> derive_remote_vault_key(const KdfHeader& kdf, std::string_view password);

asio::awaitable<void> sync_cycle(SyncApp app, SyncConfig config, std::uint64_t generation);
asio::awaitable<PushOutcome> push_vault(SyncApp app, SyncConfig config, std::uint64_t generation,
                                        std::uint64_t base_version);

// The command: "Synchronisation non configurée" / "Synchronisation désactivée", else runs one cycle
// and succeeds whatever its outcome.
asio::awaitable<Status> sync_now(SyncApp app);

// "applied" on "sync://event" with the front end's copy (no private keys) and the revision.
void emit_vault_applied(EventSink& events, const VaultPayload& payload, std::uint64_t revision);

}  // namespace hz
