#include "ssh/known_host_keys.hpp"

#include <fstream>
#include <sstream>

#include "common/json.hpp"

#include "common/app_paths.hpp"
#include "common/atomic_save.hpp"
#include "common/private_dir.hpp"

namespace hz {

namespace {


// The file is re-read on every check, so removing an entry by hand takes effect at once. Only a
// missing file starts empty: a damaged one would otherwise be rewritten with one entry, dropping
// every other record and accepting a changed key as a first contact.
Result<Json> load(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return Json::object();
  const auto refused = [&](const std::string& why) {
    return make_error("Le fichier des clés d'hôte " + guillemets(file.string()) + " est illisible (" + why +
                      ") : connexion refusée. Réparez-le ou remettez sa copie " + guillemets(file.string() + ".bak") +
                      " à sa place.");
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return refused("ouverture impossible");
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return refused("lecture impossible");
  Json doc = Json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded()) return refused("JSON invalide");
  if (!doc.is_object()) return refused("un objet JSON est attendu");
  if (doc.contains("hosts") && !doc["hosts"].is_array()) return refused(guillemets("hosts") + " doit être une liste");
  return doc;
}

}  // namespace

KnownHostKeys::KnownHostKeys(std::filesystem::path file) : file_(std::move(file)) {}

Status KnownHostKeys::check_and_record(const std::string& host, std::uint16_t port, const std::string& fingerprint) {
  std::lock_guard l(m_);
  auto loaded = load(file_);
  if (!loaded) return loaded.error();
  Json doc = std::move(loaded).value();
  if (!doc.contains("hosts")) doc["hosts"] = Json::array();
  for (const auto& e : doc["hosts"]) {
    if (!e.is_object() || !e.contains("host") || !e.contains("port") || !e.contains("fingerprint")) continue;
    if (!e["host"].is_string() || !e["port"].is_number_unsigned() || !e["fingerprint"].is_string()) continue;
    if (e["host"].get<std::string>() != host || e["port"].get<std::uint32_t>() != port) continue;
    const auto stored = e["fingerprint"].get<std::string>();
    if (stored == fingerprint) return {};
    return make_error("La clé d'hôte du serveur a changé : connexion refusée (possible usurpation du serveur). "
                      "Empreinte enregistrée : " + stored + " ; empreinte présentée : " + fingerprint +
                      ". Si le serveur a été réinstallé, supprimez son entrée (" + host + ", port " +
                      std::to_string(port) + ") du fichier " + guillemets(file_.string()) + ".");
  }
  doc["version"] = 1;
  doc["hosts"].push_back({{"host", host}, {"port", port}, {"fingerprint", fingerprint}});
  (void)create_private_dirs(file_.parent_path());
  // A record that cannot be written still lets this first contact through, as an unrecorded one would.
  (void)atomic_save(file_, doc.dump(2) + "\n");
  return {};
}

KnownHostKeys& default_known_host_keys() {
  static KnownHostKeys keys(app_data_dir() / kKnownHostKeysFileName);
  return keys;
}

}  // namespace hz
