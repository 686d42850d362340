/*
 * Turns a stored connection into the copied data of one connection attempt. The port is checked
 * first, then one credential is chosen from the connection and the vault's keys. A blank password
 * is no error at that stage: it travels as SshNoCredential until ssh_credential_guard turns it
 * away.
 */
#include "ssh/ssh_target.hpp"

#include "common/text.hpp"
#include "vault/app_state.hpp"
#include "vault/records.hpp"

namespace hz {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A private key pasted into the password field is used as a key.
bool looks_like_private_key(std::string_view t) {
  // Both parts are needed: a pasted "-----BEGIN PUBLIC KEY-----" block lacks the second and stays
  // a password.
  return (starts_with(t, "-----BEGIN ") && t.find("PRIVATE KEY") != std::string_view::npos) ||
         starts_with(t, "PuTTY-User-Key-File-");
}

}  // namespace

Result<SshCredential> choose_ssh_credential(const Connection& c, const std::vector<VaultSshKey>& keys) {
  if (c.auth_method && *c.auth_method == "key") {
    // A non-empty key id takes precedence over the path; when the vault lacks that id the result
    // is an error, with no fallback to key_path.
    if (c.key_id && !c.key_id->empty()) {
      for (const auto& k : keys)
        if (k.id == *c.key_id) return SshCredential(SshPrivateKeyText{k.private_key});
      return make_error("Clé SSH introuvable dans le coffre (supprimée ?)");
    }
    if (!c.key_path || trim_unicode(*c.key_path).empty())
      return make_error("Aucune clé sélectionnée pour cette connexion");
    SshKeyFile file{*c.key_path, std::nullopt};
    // A blank passphrase stays nullopt, so the key file counts as having none.
    if (!trim_unicode(c.password.view()).empty()) file.passphrase = c.password;
    return SshCredential(std::move(file));
  }
  const std::string_view t = trim_unicode(c.password.view());
  if (t.empty()) return SshCredential(SshNoCredential{});
  // Trimming serves only the tests: the credential copies the stored text whole, so " pw " keeps
  // both spaces.
  if (looks_like_private_key(t)) return SshCredential(SshPrivateKeyText{c.password});
  return SshCredential(SshPassword{c.password});
}

Result<SshTarget> resolve_ssh_target(AppState& state, std::string_view connection_id) {
  return with_open_connection(state, connection_id,
                              [](const Connection& c, const UnlockedVault& vault) -> Result<SshTarget> {
                                // Must precede the cast to 16 bits below, which would turn 65536
                                // into 0.
                                if (c.port > 65535) return make_error("port invalide");
                                auto credential = choose_ssh_credential(c, vault.payload.ssh_keys);
                                if (!credential) return credential.error();
                                return SshTarget{c.host, c.username, std::move(credential).value(),
                                                 static_cast<std::uint16_t>(c.port)};
                              });
}

Status ssh_credential_guard(const SshTarget& target) {
  if (trim_unicode(target.username).empty() || std::holds_alternative<SshNoCredential>(target.credential))
    return make_error("Aucun identifiant — renseignez la fiche");
  return {};
}

}  // namespace hz
