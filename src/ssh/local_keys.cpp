/*
 * Lists the private keys of a folder by looking at file contents rather than names, and returns
 * them as JSON. ssh_list_keys finds the home folder, hands its .ssh to list_local_ssh_keys and
 * converts each result. A key file is read only to recognise it and to try decoding it without a
 * passphrase, then its text is wiped; type, comment and fingerprint come from the ".pub" file
 * beside it. Files that do not qualify are passed over silently, while a folder that cannot be
 * opened is an error unless it is absent.
 */
#include "ssh/local_keys.hpp"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/text.hpp"
#include "common/unicode_case.hpp"
#include "ssh/ssh_keys.hpp"

namespace hz {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyFile = 1 << 20;
// An entry the system cannot read is skipped; a folder that fails this many times in a row is given up.
constexpr int kMaxEntryErrors = 16;

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Drops the usual companions by exact, case-sensitive name before they are opened; "config.bak"
// still goes on to the content test.
bool is_excluded_name(const std::string& name) {
  static const std::array<std::string_view, 5> skip = {"config", "known_hosts", "known_hosts.old", "authorized_keys",
                                                       "authorized_keys2"};
  if (name.ends_with(".pub")) return true;
  return std::find(skip.begin(), skip.end(), name) != skip.end();
}

// For PEM the search starts at offset 10, the length of "-----BEGIN", so "-----BEGIN OPENSSH
// PRIVATE KEY-----" passes and a certificate header does not.
bool looks_like_private_key(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.rfind("PuTTY-User-Key-File-", 0) == 0) return true;
  return t.rfind("-----BEGIN", 0) == 0 && t.find("PRIVATE KEY", 10) != std::string_view::npos;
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

// Absent optionals leave their member out instead of writing null.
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

Result<std::vector<LocalSshKey>> list_local_ssh_keys(const fs::path& ssh_dir, ReadFolderEntry read_entry) {
  std::vector<LocalSshKey> out;
  std::unique_ptr<DIR, DirClose> dir(::opendir(ssh_dir.c_str()));
  if (!dir) {
    if (errno == ENOENT) return out;
    return make_error("lecture de ~/.ssh impossible : " + std::error_code(errno, std::generic_category()).message());
  }
  for (int errors = 0;;) {
    // A null entry means either the end or an error, and only errno tells them apart, so it is
    // cleared before each read.
    errno = 0;
    const dirent* d = read_entry(dir.get());
    if (!d) {
      if (errno == 0 || ++errors >= kMaxEntryErrors) break;
      continue;
    }
    errors = 0;
    const std::string_view leaf(d->d_name);
    if (leaf == "." || leaf == "..") continue;
    const fs::path path = ssh_dir / leaf;
    std::error_code fec;
    if (!fs::is_regular_file(path, fec) || fec) continue;
    const std::string name(leaf);
    // The name goes into JSON as it is, and nlohmann::json throws on invalid UTF-8 when it is
    // dumped.
    if (!is_valid_utf8(name) || is_excluded_name(name)) continue;
    auto text = read_small_file(path.string(), kMaxKeyFile);
    if (!text || !is_valid_utf8(*text) || !looks_like_private_key(*text)) {
      if (text) secure_wipe(text->data(), text->size());
      continue;
    }
    LocalSshKey key;
    key.name = name;
    key.path = utf8_lossy(path.string());
    key.encrypted = !decode_private_key(*text, nullptr).ok();
    secure_wipe(text->data(), text->size());
    const std::string pub = path.string() + ".pub";
    if (auto pub_text = read_small_file(pub, kMaxKeyFile)) {
      const auto t = split_unicode_whitespace(*pub_text);
      if (!t.empty()) key.key_type = std::string(t[0]);
      // In "ssh-ed25519 AAAA me at home", word 0 is the type, word 1 the key data, and the rest is
      // joined as "me at home".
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
  // Byte order of the lower-case forms, computed once per name.
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) order.emplace_back(unicode_lower(out[i].name), i);
  // Stable, so "Key" and "key", equal once lower-cased, keep their folder order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LocalSshKey> sorted;
  sorted.reserve(out.size());
  for (auto& [key, i] : order) sorted.push_back(std::move(out[i]));
  return sorted;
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
