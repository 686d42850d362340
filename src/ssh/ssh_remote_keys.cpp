/*
 * Installs, lists and removes public keys in a server's ~/.ssh/authorized_keys, for connections
 * and keys kept in the vault. Each command copies what it needs out of the app state, runs one
 * shell script in a turn taken for the connection, and reads the outcome from the markers in the
 * output. Key text goes through public_key_line_to_install before it enters a script. Deploy then
 * logs in again with the key alone and reports a failure there inside its answer, not as an error.
 */
#include "ssh/ssh_remote_keys.hpp"

#include <algorithm>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "ssh/connection_turns.hpp"
#include "ssh/key_comment.hpp"
#include "ssh/keys/private_key.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_key_line.hpp"
#include "ssh/ssh_key_scripts.hpp"

namespace hz {

namespace {

constexpr std::string_view kInvalidKeyText = "Clé publique invalide";

// One set of turns for the whole process, made on first use, so that separate commands meet in the
// same place.
ConnectionTurns& key_script_turns() {
  static const auto turns = ConnectionTurns::make();
  return *turns;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

asio::awaitable<Result<std::string>> run_in_turn(Runtime& runtime, KnownHostKeys& known, std::string connection_id,
                                                 const SshTarget& target, std::string script) {
  // Held until the script's result is back: an append that fell between the copy and the rewrite
  // of a removal would be lost. The wait for the turn is not part of the script's 30 s deadline.
  auto turn = co_await key_script_turns().take(std::move(connection_id));
  co_return co_await run_key_script(runtime, known, target, std::move(script));
}

asio::awaitable<std::optional<std::string>> login_once(Runtime& runtime, KnownHostKeys& known, SshTarget target) {
  // Declared before the connection that is given it, so it is destroyed after it.
  SshClientHandler handler(known);
  auto conn = co_await connect_ssh_target(target, handler, nullptr, runtime.resolver());
  if (!conn) co_return conn.message();
  (*conn)->disconnect();
  co_return std::nullopt;
}

// The failure text of a login with the key alone, or nothing on success.
asio::awaitable<std::optional<std::string>> verify_on_strand(Runtime& runtime, KnownHostKeys& known,
                                                             SshTarget target) {
  auto r = co_await with_deadline(login_once(runtime, known, std::move(target)),
                                  std::chrono::steady_clock::duration(kKeyScriptTimeout));
  // Two layers: an empty r means the deadline passed, while *r is the login's own outcome, empty
  // on success.
  if (!r) co_return std::string("délai dépassé");
  co_return std::move(*r);
}

bool starts_with_key_type(std::string_view token) {
  for (std::string_view p : {"ssh-", "ecdsa-", "sk-", "rsa-"})
    if (token.starts_with(p)) return true;
  return false;
}

// Joins the tokens from index from onwards with single spaces; an index at or past the end gives
// an empty string.
std::string join(const std::vector<std::string_view>& tokens, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (i > from) s += ' ';
    s += tokens[i];
  }
  return s;
}

std::optional<std::string> blob_fingerprint(std::string_view body) {
  auto blob = base64_decode(body);
  if (!blob || blob->size() < 4) return std::nullopt;
  // A public-key blob starts with its type name as an SSH string.
  const std::uint32_t n = (std::uint32_t((*blob)[0]) << 24) | (std::uint32_t((*blob)[1]) << 16) |
                          (std::uint32_t((*blob)[2]) << 8) | (*blob)[3];
  // Subtracting cannot wrap, as the size is at least 4 here. A 10-byte blob that claims a 7-byte
  // name leaves 6 and is refused.
  if (n == 0 || blob->size() - 4 < n) return std::nullopt;
  return ssh_fingerprint_of_blob(*blob);
}

}  // namespace

// With a key_id, success means that key is set, so a caller may dereference it; without one, key
// stays empty.
Result<TargetAndKey> resolve_target_and_key(AppState& state, std::string_view connection_id,
                                            std::optional<std::string_view> key_id) {
  auto target = resolve_ssh_target(state, connection_id);
  if (!target) return target.error();
  TargetAndKey out{std::move(target).value(), std::nullopt};
  if (!key_id) return out;
  // The target was resolved before this lock was taken, so the vault may have been locked in
  // between and is checked again.
  auto lock = state.lock();
  if (!lock) return make_error(std::string(kStateCorruptedText));
  if (!(*lock)->has_value()) return make_error(std::string(kVaultLockedText));
  const auto& keys = (**lock)->payload.ssh_keys;
  auto it = std::find_if(keys.begin(), keys.end(), [&](const VaultSshKey& k) { return k.id == *key_id; });
  if (it == keys.end()) return make_error("Clé introuvable dans le coffre");
  // A copy, because the vault's entry may change or go once the lock is released.
  out.key = *it;
  return out;
}

// Turns the output of list_keys_script into a JSON array, one entry for each key line. Output
// without both markers, in order, gives an empty array, and so does a missing file, for which the
// script prints only a blank line between them.
nlohmann::json parse_remote_authorized_keys(std::string_view output, const std::vector<VaultSshKey>& keys,
                                            const std::optional<std::string>& connection_key) {
  nlohmann::json list = nlohmann::json::array();
  const auto begin = output.find(kKeyMarkerBegin);
  if (begin == std::string_view::npos) return list;
  const auto from = begin + kKeyMarkerBegin.size();
  const auto end = output.find(kKeyMarkerEnd, from);
  if (end == std::string_view::npos) return list;
  // Starts with the newline that follows the first marker; it and the script's blank line before
  // the end marker are skipped below as empty lines.
  std::string_view region = output.substr(from, end - from);

  // Same indexes as keys. A vault key whose public line cannot be normalized keeps its place as an
  // empty entry and matches nothing.
  std::vector<std::optional<std::string>> vault_lines;
  vault_lines.reserve(keys.size());
  for (const auto& k : keys) vault_lines.push_back(normalize_public_key_line(k.public_key));

  while (!region.empty()) {
    const auto nl = region.find('\n');
    std::string_view raw = region.substr(0, nl);
    region = nl == std::string_view::npos ? std::string_view{} : region.substr(nl + 1);
    const std::string_view line = trim_unicode(raw);
    // A commented-out key is not listed, just as deploy_key_script does not count it as present.
    if (line.empty() || line.front() == '#') continue;
    const auto tokens = split_unicode_whitespace(line);
    // Options may come before the type. In "no-pty ssh-rsa AAAA… work laptop" t is 1, the body is
    // token 2 and the comment, from token 3 on, is "work laptop".
    auto type_at = std::find_if(tokens.begin(), tokens.end(), starts_with_key_type);
    if (type_at == tokens.end()) continue;
    const std::size_t t = static_cast<std::size_t>(type_at - tokens.begin());
    auto normalized = normalize_public_key_line(join(tokens, t));
    if (!normalized) continue;

    nlohmann::json entry;
    entry["algorithm"] = std::string(tokens[t]);
    // Holds type and base64 together, the form ssh_key_remove_remote takes. Only the characters
    // were checked here, so a damaged key is still listed although a removal would refuse it.
    entry["body"] = *normalized;
    // Left out of the entry when the body does not decode to a blob with a type name.
    if (auto fp = blob_fingerprint(t + 1 < tokens.size() ? tokens[t + 1] : std::string_view{})) entry["fingerprint"] = *fp;
    entry["comment"] = join(tokens, t + 2);
    bool used = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Comments and options play no part in the match. The first vault key that fits gives the
      // id, and the connection counts as using the line only if its key is that one.
      if (vault_lines[i] && *vault_lines[i] == *normalized) {
        entry["vaultKeyId"] = keys[i].id;
        used = connection_key && *connection_key == keys[i].id;
        break;
      }
    }
    entry["usedByConnection"] = used;
    list.push_back(std::move(entry));
  }
  return list;
}

asio::awaitable<Result<nlohmann::json>> ssh_key_deploy(Runtime& runtime, AppState& state, std::string connection_id,
                                                       std::string key_id, KnownHostKeys* known) {
  KnownHostKeys& record = known ? *known : default_known_host_keys();
  auto resolved = resolve_target_and_key(state, connection_id, key_id);
  if (!resolved) co_return resolved.error();
  // Refers into resolved, which lives in this frame across the awaits below.
  const VaultSshKey& key = *resolved->key;
  auto normalized = public_key_line_to_install(key.public_key);
  if (!normalized) co_return make_error(std::string(kInvalidKeyText));
  const std::string comment = sanitize_key_comment(key.comment);
  // An empty comment adds no trailing space to the line.
  const std::string key_line = comment.empty() ? *normalized : *normalized + " " + comment;

  auto out = co_await run_in_turn(runtime, record, connection_id, resolved->target, deploy_key_script(key_line));
  if (!out) co_return out.error();
  // Both markers mean that the key is in the file; HALVEX_ERR_WRITE matches neither and ends in
  // the error below.
  const bool added = contains(*out, kKeyMarkerAdded);
  if (!added && !contains(*out, kKeyMarkerPresent))
    co_return make_error("Écriture de ~/.ssh/authorized_keys impossible sur le serveur (droits ?)");

  // Same host, user and port as the script's connection, but with the deployed key as the
  // credential, so success shows that the server accepts it.
  SshTarget with_key{resolved->target.host, resolved->target.username, SshPrivateKeyText{key.private_key},
                     resolved->target.port};
  // The turn ended with run_in_turn, so this login does not hold back other scripts of the
  // connection.
  auto strand = asio::make_strand(runtime.io());
  auto failed = co_await asio::co_spawn(strand, verify_on_strand(runtime, record, std::move(with_key)),
                                        asio::use_awaitable);
  // The key is already in the file at this point, so a failed login still gives an answer: a key
  // that was present but is refused yields added false, verified false and the reason in
  // verifyError.
  nlohmann::json answer = {{"added", added}, {"verified", !failed}};
  if (failed) answer["verifyError"] = *failed;
  co_return answer;
}

asio::awaitable<Result<nlohmann::json>> ssh_key_list_remote(Runtime& runtime, AppState& state,
                                                            std::string connection_id, KnownHostKeys* known) {
  KnownHostKeys& record = known ? *known : default_known_host_keys();
  auto resolved = resolve_target_and_key(state, connection_id, std::nullopt);
  if (!resolved) co_return resolved.error();
  std::optional<std::string> connection_key;
  std::vector<VaultSshKey> keys;
  {
    // The block ends the lock before the script is awaited; holding it across the network run
    // would keep others from the state.
    auto lock = state.lock();
    if (!lock) co_return make_error(std::string(kStateCorruptedText));
    if (!(*lock)->has_value()) co_return make_error(std::string(kVaultLockedText));
    const auto& payload = (**lock)->payload;
    for (const auto& c : payload.connections) {
      if (c.id != connection_id) continue;
      // A connection that logs in another way leaves connection_key empty, and then no entry is
      // marked as used by it.
      if (c.auth_method && *c.auth_method == "key" && c.key_id) connection_key = *c.key_id;
      break;
    }
    keys = payload.ssh_keys;
  }
  // Only the public halves are compared.
  for (auto& k : keys) k.private_key = SecretString();
  auto out = co_await run_in_turn(runtime, record, connection_id, resolved->target, list_keys_script());
  if (!out) co_return out.error();
  co_return parse_remote_authorized_keys(*out, keys, connection_key);
}

asio::awaitable<Result<bool>> ssh_key_remove_remote(Runtime& runtime, AppState& state, std::string connection_id,
                                                    std::string body, KnownHostKeys* known) {
  KnownHostKeys& record = known ? *known : default_known_host_keys();
  // A bad line is refused before the vault or the server is touched. The comment is dropped, so
  // the script finds the key whatever comment or options surround it, and removes commented-out
  // copies too.
  auto normalized = public_key_line_to_install(body);
  if (!normalized) co_return make_error(std::string(kInvalidKeyText));
  auto resolved = resolve_target_and_key(state, connection_id, std::nullopt);
  if (!resolved) co_return resolved.error();
  auto out = co_await run_in_turn(runtime, record, connection_id, resolved->target, remove_key_script(*normalized));
  if (!out) co_return out.error();
  if (contains(*out, kKeyMarkerRemoved)) co_return true;
  // False is not a failure: the file is missing or no line held the key. Output with neither
  // marker, such as HALVEX_ERR_WRITE, is the error.
  if (contains(*out, kKeyMarkerAbsent)) co_return false;
  co_return make_error("Modification de ~/.ssh/authorized_keys impossible sur le serveur");
}

}  // namespace hz
