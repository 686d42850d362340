#pragma once
// The vault's SSH key store: a key turned into a record, the record added to the open vault
// (one revision, rolled back when the file cannot be written), and the generate, import and
// export commands. Generation and decoding run on the blocking pool, never on a runtime thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "ssh/keys/private_key.hpp"
#include "vault/app_state.hpp"
#include "vault/records.hpp"
#include "vault/vault_services.hpp"

namespace hz {

// The comment (sanitized) goes into the key and both texts; the name is trimmed, "Clé SSH" when blank.
Result<VaultSshKey> build_vault_ssh_key(SshPrivateKey key, std::string_view name, std::string_view comment,
                                        const Clock& clock = system_clock());

// Appends the record under the AppState lock, held through the file write and the history push;
// the notifications follow once the lock is released. On failure the vault is unchanged.
Result<VaultSshKey> store_vault_ssh_key(AppState& state, VaultServices& services, VaultSshKey record);

// Answers the stored record without its private key.
asio::awaitable<Result<nlohmann::json>> ssh_key_generate(AppState& state, VaultServices& services,
                                                         asio::thread_pool& blocking_pool, std::string name,
                                                         std::string kind, std::string comment);
asio::awaitable<Result<nlohmann::json>> ssh_key_import(AppState& state, VaultServices& services,
                                                       asio::thread_pool& blocking_pool, std::string path,
                                                       std::optional<std::string> passphrase, std::string name);

// "halvex_{slug}" of a key name ("halvex_key" for an empty slug).
std::string key_file_base_name(std::string_view key_name);
// The first of base, base-2 ... base-99 (from first_index on) for which neither the name nor
// name.pub has an entry in folder; a dangling link is an entry.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> free_key_file_name(
    std::string_view base, const std::filesystem::path& folder, int first_index = 1);

// Writes the key pair into <profile>/.ssh (made 0700 when missing): the private file created new
// with mode 0600, the ".pub" 0644. Answers the private file's path. profile: the user's when absent.
Result<std::string> ssh_key_export(AppState& state, std::string_view key_id,
                                   std::optional<std::filesystem::path> profile = std::nullopt);

}  // namespace hz
