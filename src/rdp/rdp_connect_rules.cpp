/*
 * Turns a stored connection and the caller's options into the values one RDP attempt runs on, and
 * turns its failures into texts for the user. JSON options lead to a target copied from the vault,
 * then through the credential guard and the size and scale limits into a single connector config.
 * The functions share no state, and only the target lookup touches the vault. The error texts and
 * the fingerprint serve the later network stage.
 */
#include "rdp/rdp_connect_rules.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "commands/record_fields.hpp"
#include "common/text.hpp"

namespace hz {

namespace {

using Json = nlohmann::json;

}  // namespace

// Fields are read in a fixed order and the first one that fails gives the error, so an input with
// several bad fields reports just one. Sizes are kept as given here; the rdp_request_* functions
// limit them later.
Result<RdpOpenOptions> read_rdp_open_options(const Json& v) {
  auto f = cmd::Fields::of(v, "struct RdpOpenOptions");
  if (!f) return f.error();
  RdpOpenOptions o;
  auto id = f->text("connectionId");
  if (!id) return id.error();
  o.connection_id = std::move(*id);
  auto w = f->u16("width");
  if (!w) return w.error();
  auto h = f->u16("height");
  if (!h) return h.error();
  o.width = *w;
  o.height = *h;
  auto scale = f->opt_u32("scale");
  if (!scale) return scale.error();
  o.scale = *scale;
  return o;
}

Result<RdpTarget> resolve_rdp_target(AppState& state, std::string_view connection_id) {
  // Held until return, because c refers into the open vault. The target takes copies since the
  // attempt goes on long after the lock is gone.
  auto lock = state.lock();
  if (!lock) return make_error(std::string(kStateCorruptedText));
  std::optional<UnlockedVault>& open = **lock;
  if (!open) return make_error(std::string(kVaultLockedText));
  for (const auto& c : open->payload.connections) {
    if (c.id != connection_id) continue;
    // Without this test the cast below would wrap: 65536 would become port 0.
    if (c.port > 65535) return make_error("port invalide");
    RdpTarget t;
    t.host = c.host;
    t.port = static_cast<std::uint16_t>(c.port);
    t.username = c.username;
    t.password = c.password;
    t.clipboard = c.redirections.clipboard;
    t.security = c.rdp_security.value_or(RdpSecurityMode::Auto);
    t.fps = rdp_frame_rate(c.display.fps);
    return t;
  }
  return make_error("connexion introuvable dans la base");
}

std::uint8_t rdp_frame_rate(std::optional<std::uint8_t> fps) {
  if (!fps) return 30;
  // 0 becomes 5 and 144 becomes 60.
  return std::clamp<std::uint8_t>(*fps, 5, 60);
}

Status rdp_credential_guard(const RdpTarget& target) {
  // Without NLA the server can show its own logon screen, so blank credentials may go through.
  if (target.security == RdpSecurityMode::Tls) return {};
  if (trim_unicode(target.username).empty() || target.password.view().empty())
    return make_error("Aucun identifiant — renseignez la fiche");
  return {};
}

std::uint16_t rdp_request_width(std::uint16_t width) {
  // Clearing the lowest bit rounds down, 1367 to 1366; both bounds are even, so the result stays
  // in range.
  return static_cast<std::uint16_t>(std::clamp<std::uint16_t>(width, 200, 4096) & ~1u);
}
std::uint16_t rdp_request_height(std::uint16_t height) { return std::clamp<std::uint16_t>(height, 200, 4096); }
std::uint32_t rdp_request_scale(std::optional<std::uint32_t> scale) {
  // A value out of range is dropped, not clamped: 99 and 501 both give 0.
  return scale && *scale >= 100 && *scale <= 500 ? *scale : 0;
}

RdpUserName split_rdp_username(std::string_view username) {
  const auto at = username.find('\\');
  // "A\b\c" gives domain "A" and user "b\c"; "\b" and "b\" stay whole, with no domain.
  if (at == std::string_view::npos || at == 0 || at + 1 == username.size()) return {std::nullopt, std::string(username)};
  return {std::string(username.substr(0, at)), std::string(username.substr(at + 1))};
}

RdpConnectorConfig build_rdp_connector_config(const RdpTarget& target, std::uint16_t width, std::uint16_t height,
                                              std::uint32_t scale) {
  RdpConnectorConfig c;
  c.credentials = split_rdp_username(target.username);
  c.password = target.password;
  c.offer_tls = target.security != RdpSecurityMode::Nla;
  c.offer_nla = target.security != RdpSecurityMode::Tls;
  c.width = width;
  c.height = height;
  c.scale = scale;
  c.clipboard = target.clipboard;
  return c;
}

std::string map_rdp_tcp_error(const std::error_code& error) {
  // Standalone asio reports socket errors in a category of its own, with the system's numbers.
  const bool system = error.category() == std::system_category() || error.category() == std::generic_category() ||
                      std::string_view(error.category().name()) == "asio.system";
  // An error number has its errno meaning only in the system's categories; elsewhere the same
  // number may stand for something else and gets the general text.
  if (system && error.value() == ECONNREFUSED) return "Connexion refusée (port fermé ?)";
  if (system && error.value() == ETIMEDOUT) return std::string(kRdpTimeoutText);
  return "Connexion impossible : " + error.message();
}

std::string map_rdp_connect_error(const RdpConnectFailure& f) {
  using K = RdpConnectFailure::Kind;
  if (f.kind == K::access_denied)
    return "Authentification refusée (NLA) — vérifiez l'identifiant (DOMAINE\\utilisateur) et le mot de passe";
  if (f.kind == K::negotiation_refused) {
    // rdp_connect also passes 1, 2 and 5 by itself with an empty description, so these cases must
    // not rely on it.
    switch (f.failure_code) {
      case 1: return "Le serveur exige TLS. Réglez « Sécurité » sur « Automatique » ou « TLS sans NLA ».";
      case 2: return "Le serveur n'accepte que la sécurité RDP standard (RC4), non prise en charge.";
      case 3: return "Le serveur n'a pas de certificat TLS valide.";
      case 5:
        return "Le serveur exige l'authentification NLA (CredSSP). Réglez « Sécurité » sur « NLA requis » dans la fiche.";
      default: return "Négociation RDP refusée : " + f.description;
    }
  }
  return "Échec de la connexion RDP : " + f.description;
}

std::string certificate_fingerprint_text(std::span<const std::uint8_t> der) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // 32 bytes give 64 digits and 31 colons, 95 characters.
  out.reserve(95);
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    if (i) out += ':';
    // High half first: 0xA7 is written "A7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace hz
