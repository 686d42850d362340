/*
 * Keeps the quick-unlock entries in one JSON file, which is parsed strictly and rewritten whole.
 * Update and removal hold a process-wide mutex while they load, change and save, whereas loading
 * alone takes no lock. Loading tells an absent file from an unreadable one, and removal relies on
 * that difference before it deletes the credential shared by the entries.
 */
#include "vault/biometric_registry.hpp"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_save.hpp"
#include "common/text.hpp"

namespace hz {
namespace fs = std::filesystem;

namespace {

// The mutex is not recursive: a change callback that calls save, update or remove from here would
// lock it twice on the same thread.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// The caller already holds the mutex, so this must not take it.
Status save_unlocked(const fs::path& data_dir, const BiometricRegistry& registry) {
  auto path = biometric_registry_path(data_dir);
  if (!path) return path.error();
  return save_app_file(*path, write_biometric_registry(registry));
}

// A missing or null field gives nullopt and is fine; another type sets bad. The flag is never
// cleared here, so several calls can share it.
std::optional<std::string> optional_text(const nlohmann::json& entry, const char* key, bool& bad) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

// One malformed entry rejects the whole text. {} gives an empty registry, while {"vaults":[]}
// gives nullopt.
std::optional<BiometricRegistry> parse_biometric_registry(std::string_view text) {
  using nlohmann::json;
  bool duplicate = false;
  std::vector<std::set<std::string>> open_objects;
  // The parser would accept a repeated key without complaint, so the callback keeps one set of
  // seen keys per open object. "method" in two entries is fine; twice in one entry sets duplicate.
  // Returning true keeps each value in the document.
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open_objects.emplace_back();
    else if (event == json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    else if (event == json::parse_event_t::key && !open_objects.empty())
      if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
    return true;
  };
  // The last argument turns exceptions off; a syntax error gives a discarded value instead.
  json doc = json::parse(text.begin(), text.end(), watch, false);
  if (duplicate || doc.is_discarded() || !doc.is_object()) return std::nullopt;
  BiometricRegistry reg;
  auto vaults = doc.find("vaults");
  if (vaults == doc.end()) return reg;
  if (!vaults->is_object()) return std::nullopt;
  for (auto it = vaults->begin(); it != vaults->end(); ++it) {
    const json& e = it.value();
    if (!e.is_object()) return std::nullopt;
    auto m = e.find("method");
    if (m == e.end() || !m->is_string()) return std::nullopt;
    bool bad = false;
    BiometricEntry entry{m->get<std::string>(), optional_text(e, "challengeB64", bad), optional_text(e, "nonceB64", bad),
                         optional_text(e, "blobB64", bad)};
    if (bad) return std::nullopt;
    reg.vaults.emplace(it.key(), std::move(entry));
  }
  return reg;
}

std::string write_biometric_registry(const BiometricRegistry& registry) {
  nlohmann::ordered_json vaults = nlohmann::ordered_json::object();
  for (const auto& [key, e] : registry.vaults) {
    nlohmann::ordered_json j;
    j["method"] = e.method;
    // Absent fields are left out, so they parse back as nullopt.
    if (e.challenge_b64) j["challengeB64"] = *e.challenge_b64;
    if (e.nonce_b64) j["nonceB64"] = *e.nonce_b64;
    if (e.blob_b64) j["blobB64"] = *e.blob_b64;
    vaults[key] = std::move(j);
  }
  nlohmann::ordered_json doc;
  doc["vaults"] = std::move(vaults);
  // Invalid UTF-8 is replaced; the default handler would throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<fs::path> biometric_registry_path(const fs::path& data_dir) {
  // Without this check an empty folder would give a path relative to the working directory.
  if (data_dir.empty()) return Error{"répertoire de données introuvable : dossier de configuration inconnu"};
  return data_dir / "biometric.json";
}

LoadedRegistry load_biometric_registry(const fs::path& data_dir) {
  LoadedRegistry out;
  auto path = biometric_registry_path(data_dir);
  if (!path) {
    out.file = RegistryFile::unreadable;
    return out;
  }
  std::error_code ec;
  if (!fs::exists(*path, ec)) {
    // exists() answers false both for a missing file and for a failed query; only ec tells them
    // apart.
    out.file = ec ? RegistryFile::unreadable : RegistryFile::absent;
    return out;
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  // A file that could not be opened leaves the stream failed. An empty file is not valid JSON, so
  // it ends as unreadable too.
  auto parsed = in ? parse_biometric_registry(buf.str()) : std::nullopt;
  if (!parsed) {
    out.file = RegistryFile::unreadable;
    return out;
  }
  out.registry = std::move(*parsed);
  out.file = RegistryFile::read;
  return out;
}

Status save_biometric_registry(const fs::path& data_dir, const BiometricRegistry& registry) {
  std::lock_guard lk(registry_mutex());
  return save_unlocked(data_dir, registry);
}

Status update_biometric_registry(const fs::path& data_dir, const std::function<void(BiometricRegistry&)>& change) {
  // Held from load to save, so that a second update cannot write older entries back over this one.
  std::lock_guard lk(registry_mutex());
  BiometricRegistry reg = load_biometric_registry(data_dir).registry;
  change(reg);
  return save_unlocked(data_dir, reg);
}

std::string biometric_registry_key(const fs::path& vault_path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(vault_path, ec);
  // The fallback only tidies the text and follows no symbolic links: /data/x/../v becomes /data/v.
  if (ec) canonical = fs::absolute(vault_path, ec).lexically_normal();
  return utf8_lossy(canonical.native());
}

Status remove_biometric_enrollment(const fs::path& data_dir, KeyCredentialProvider& provider,
                                   const fs::path& vault_path) {
  bool delete_key = false;
  {
    std::lock_guard lk(registry_mutex());
    LoadedRegistry loaded = load_biometric_registry(data_dir);
    const std::string key = biometric_registry_key(vault_path);
    if (loaded.registry.vaults.erase(key) > 0) {
      // A failed save returns before the credential is touched, since the entry on disk still
      // needs it.
      if (Status saved = save_unlocked(data_dir, loaded.registry); !saved) return saved;
    }
    delete_key = loaded.file != RegistryFile::unreadable && loaded.registry.vaults.empty();
  }
  // Called after the mutex is released, so provider work does not hold up other registry users.
  if (delete_key) (void)provider.remove(kKeyCredentialName);
  return {};
}

}  // namespace hz
