#include "ssh/local_keys.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "common/text.hpp"
#include "ssh/ssh_keys.hpp"

namespace hz {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyFile = 1 << 20;

bool is_excluded_name(const std::string& name) {
  static const std::array<std::string_view, 5> skip = {"config", "known_hosts", "known_hosts.old", "authorized_keys",
                                                       "authorized_keys2"};
  if (name.ends_with(".pub")) return true;
  return std::find(skip.begin(), skip.end(), name) != skip.end();
}

bool looks_like_private_key(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.rfind("PuTTY-User-Key-File-", 0) == 0) return true;
  return t.rfind("-----BEGIN", 0) == 0 && t.find("PRIVATE KEY", 10) != std::string_view::npos;
}

// Lower case for sorting: ASCII and the Latin-1 supplement letters.
std::string sort_key(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (c == 0xC3 && i + 1 < name.size()) {
      auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(d));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

Result<fs::path> user_profile_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  passwd pw{};
  passwd* found = nullptr;
  std::array<char, 4096> buf{};
  const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) {
    return make_error("dossier utilisateur introuvable : " +
                      std::error_code(rc ? rc : ENOENT, std::generic_category()).message());
  }
  return fs::path(found->pw_dir);
}

nlohmann::json LocalSshKey::to_json() const {
  nlohmann::json j;
  j["name"] = name;
  j["path"] = path;
  if (key_type) j["keyType"] = *key_type;
  if (fingerprint) j["fingerprint"] = *fingerprint;
  j["encrypted"] = encrypted;
  if (comment) j["comment"] = *comment;
  return j;
}

Result<std::vector<LocalSshKey>> list_local_ssh_keys(const fs::path& ssh_dir) {
  std::vector<LocalSshKey> out;
  std::error_code ec;
  fs::directory_iterator it(ssh_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return make_error("lecture de ~/.ssh impossible : " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code fec;
    if (!fs::is_regular_file(entry.path(), fec) || fec) continue;
    const std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name) || is_excluded_name(name)) continue;
    auto text = read_small_file(entry.path().string(), kMaxKeyFile);
    if (!text || !is_valid_utf8(*text) || !looks_like_private_key(*text)) {
      if (text) secure_wipe(text->data(), text->size());
      continue;
    }
    LocalSshKey key;
    key.name = name;
    key.path = utf8_lossy(entry.path().string());
    key.encrypted = !decode_private_key(*text, nullptr).ok();
    secure_wipe(text->data(), text->size());
    const std::string pub = entry.path().string() + ".pub";
    if (auto pub_text = read_small_file(pub, kMaxKeyFile)) {
      const auto t = split_ascii_whitespace(*pub_text);
      if (!t.empty()) key.key_type = std::string(t[0]);
      if (t.size() > 2) {
        std::string c;
        for (std::size_t i = 2; i < t.size(); ++i) {
          if (i > 2) c += ' ';
          c += t[i];
        }
        key.comment = std::move(c);
      }
      std::string fp;
      if (read_public_key_file(pub, &fp)) key.fingerprint = std::move(fp);
    }
    out.push_back(std::move(key));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const LocalSshKey& a, const LocalSshKey& b) { return sort_key(a.name) < sort_key(b.name); });
  return out;
}

Result<nlohmann::json> ssh_list_keys() {
  auto home = user_profile_folder();
  if (!home) return home.error();
  auto keys = list_local_ssh_keys(*home / ".ssh");
  if (!keys) return keys.error();
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& k : *keys) arr.push_back(k.to_json());
  return arr;
}

}  // namespace hz
