#pragma once
// The key commands on servers: install a vault key in ~/.ssh/authorized_keys and prove it logs
// in, list the file's keys against the vault, remove one. Each opens connections of its own and
// keeps nothing; the scripts of one connection run one after the other.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_target.hpp"
#include "vault/app_state.hpp"
#include "vault/records.hpp"

namespace hz {

struct TargetAndKey {
  SshTarget target;
  std::optional<VaultSshKey> key;
};

// The connection's target and, with a key id, a copy of that vault key ("Clé introuvable dans le coffre").
Result<TargetAndKey> resolve_target_and_key(AppState& state, std::string_view connection_id,
                                            std::optional<std::string_view> key_id);

// The RemoteAuthorizedKey array of a listing's output (empty without both markers).
// connection_key: the connection's keyId when it logs in with a vault key.
nlohmann::json parse_remote_authorized_keys(std::string_view output, const std::vector<VaultSshKey>& keys,
                                            const std::optional<std::string>& connection_key);

// known: the process-wide record when absent.
// {added, verified, verifyError when not verified}.
asio::awaitable<Result<nlohmann::json>> ssh_key_deploy(Runtime& runtime, AppState& state, std::string connection_id,
                                                       std::string key_id, KnownHostKeys* known = nullptr);
asio::awaitable<Result<nlohmann::json>> ssh_key_list_remote(Runtime& runtime, AppState& state,
                                                            std::string connection_id, KnownHostKeys* known = nullptr);
// True when lines were removed, false when the key was not there.
asio::awaitable<Result<bool>> ssh_key_remove_remote(Runtime& runtime, AppState& state, std::string connection_id,
                                                    std::string body, KnownHostKeys* known = nullptr);

}  // namespace hz
