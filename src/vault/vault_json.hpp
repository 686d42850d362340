#pragma once
// JSON form of the vault document: a pull reader for the file text, readers for the command
// argument (its tree or its text), and a compact deterministic writer.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "vault/records.hpp"

namespace hz {

// The decrypted file content. Errors read "<message> at line L column C".
Result<VaultPayload> read_vault_payload(std::string_view json_text);

// The `payload` value of a save, already parsed by the command layer. Errors carry no position.
Result<VaultPayload> vault_payload_from_tree(const nlohmann::json& payload);
// The same value as the page wrote it (JSON text, checked by the bridge), read straight into the
// records: the outcome of vault_payload_from_tree on the parsed text, messages included (a repeated
// key keeps its last value, the first fault follows the tree's key order, no position).
Result<VaultPayload> vault_payload_from_text(std::string_view payload);
// The whole argument object of `save_vault`; errors are the complete text the command fails with
// ("invalid args `payload` for command `save_vault`: ..." or the missing-key text).
Result<VaultPayload> vault_payload_from_save_args(const nlohmann::json& args);

// Compact JSON; equal documents give equal bytes.
std::string write_vault_payload(const VaultPayload& payload);
// Appends the same text to `out` (e.g. as a member value inside a larger object being written).
void append_vault_payload(std::string& out, const VaultPayload& payload);
nlohmann::json vault_payload_to_tree(const VaultPayload& payload);

// Single records, for commands that take or answer one of them.
Result<Connection> connection_from_tree(const nlohmann::json& value);
Result<VaultSshKey> ssh_key_from_tree(const nlohmann::json& value);
Result<VaultSettings> vault_settings_from_tree(const nlohmann::json& value);
nlohmann::json to_tree(const Connection& connection);
nlohmann::json to_tree(const VaultSshKey& key);
nlohmann::json to_tree(const VaultSettings& settings);
void append_connection(std::string& out, const Connection& connection);
void append_ssh_key(std::string& out, const VaultSshKey& key);
void append_vault_settings(std::string& out, const VaultSettings& settings);

}  // namespace hz
