/*
 * Remembers the certificate fingerprint of each host and port in a JSON file and compares later
 * connections with it. A check loads the whole file, looks for the pair, and either answers from
 * the stored entry or appends a new one and saves. Nothing is cached between checks; the mutex is
 * held from load to save, so two first contacts through one object cannot overwrite each other's
 * entry.
 */
#include "rdp/known_rdp_certificates.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/app_paths.hpp"
#include "common/atomic_save.hpp"

namespace hz {

namespace {

using Json = nlohmann::json;

// Checked before the typed get calls, which throw on a value of another type.
bool is_entry(const Json& e) {
  return e.is_object() && e.contains("host") && e["host"].is_string() && e.contains("port") &&
         e["port"].is_number_unsigned() && e.contains("fingerprint") && e["fingerprint"].is_string();
}

// The file is re-read on every check, so an entry removed by hand takes effect at once.
// Missing: an empty record. Present but not ours to read: none.
std::optional<Json> load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Json{{"version", 1}, {"certificates", Json::array()}};
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  Json doc = Json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("certificates") || !doc["certificates"].is_array())
    return std::nullopt;
  return doc;
}

}  // namespace

KnownRdpCertificates::KnownRdpCertificates(std::filesystem::path file) : file_(std::move(file)) {}

Status KnownRdpCertificates::check_and_record(const std::string& host, std::uint16_t port,
                                              const std::string& fingerprint) {
  std::lock_guard l(m_);
  auto doc = load(file_);
  if (!doc)
    return make_error("Registre des certificats RDP illisible : " + guillemets(file_.string()) +
                      ". Corrigez ou supprimez ce fichier pour reprendre les connexions.");
  auto& entries = (*doc)["certificates"];
  for (const auto& e : entries) {
    // A malformed entry is passed over, not removed: a later save writes it back with the rest.
    if (!is_entry(e)) continue;
    if (e["host"].get<std::string>() != host || e["port"].get<std::uint64_t>() != port) continue;
    const auto stored = e["fingerprint"].get<std::string>();
    if (stored == fingerprint) return {};
    return make_error("Le certificat du serveur a changé : connexion refusée (possible usurpation du serveur). "
                      "Empreinte enregistrée : " + stored + " ; empreinte présentée : " + fingerprint +
                      ". Si le certificat du serveur a été renouvelé, supprimez son entrée (" + host + ", port " +
                      std::to_string(port) + ") du fichier " + guillemets(file_.string()) + ".");
  }
  // entries refers into doc, so this append is part of what the dump below writes.
  entries.push_back({{"host", host}, {"port", port}, {"fingerprint", fingerprint}});
  // A record that cannot be written still lets this first contact through, as with SSH host keys.
  (void)save_app_file(file_, doc->dump(2) + "\n");
  return {};
}

// Built on first use, once even with several threads; sharing one object is what lets its mutex
// cover all callers of this function.
KnownRdpCertificates& default_known_rdp_certificates() {
  static KnownRdpCertificates known(app_data_dir() / kKnownRdpCertificatesFileName);
  return known;
}

}  // namespace hz
