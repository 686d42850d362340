/*
 * Turns SSH key pairs into vault records and back into files under ~/.ssh. Generation and import
 * obtain the key on the blocking pool, then share one path: build_vault_ssh_key makes the record,
 * store_vault_ssh_key commits it and notifies, and answer_of removes the private part before the
 * record leaves as JSON. Export copies a record while it holds the AppState lock and writes the
 * files after releasing it. There a free name is only a guess, and the exclusive creation in
 * create_file decides.
 */
#include "ssh/vault_ssh_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/random.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "ssh/key_comment.hpp"
#include "ssh/keys/key_generation.hpp"
#include "ssh/keys/openssh_key_file.hpp"
#include "ssh/keys/private_key_reader.hpp"
#include "ssh/local_keys.hpp"
#include "ssh/ssh_keys.hpp"
#include "vault/merge.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_json.hpp"

namespace hz {

namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1,048,576 bytes, the bound handed to read_small_file so that a wrongly chosen large
// file is not loaded whole.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

// Works on its own copy of the record and blanks the private key before to_tree, so the secret
// never enters the JSON tree.
nlohmann::json answer_of(VaultSshKey record) {
  record.private_key = SecretString();
  nlohmann::json answer = to_tree(record);
  answer["privateKey"] = "";  // the vault's writer leaves an empty one out; the answer names it
  return answer;
}

// Index 1 is the bare name and later ones get a suffix: base "halvex_a" gives halvex_a, then
// halvex_a-2 for i = 2.
fs::path candidate(std::string_view base, const fs::path& folder, int i) {
  std::string name(base);
  if (i > 1) name += "-" + std::to_string(i);
  return folder / name;
}

// lstat: a dangling link has metadata of its own, so its name is taken.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Both halves of the pair must be free, so that a private key never lands beside another key's
// .pub. With halvex_a and halvex_a-2.pub present, the answer is 3. A first below 1 counts as 1; a
// first above 99 finds nothing.
std::optional<int> free_index(std::string_view base, const fs::path& folder, int first) {
  for (int i = std::max(first, 1); i <= 99; ++i) {
    const fs::path p = candidate(base, folder, i);
    if (!entry_exists(p) && !entry_exists(fs::path(p.string() + ".pub"))) return i;
  }
  return std::nullopt;
}

// The blocking work's result, or nothing when it failed without one (the "interrompu" texts).
template <class F>
std::optional<Result<SshPrivateKey>> no_throw(F f) {
  // Two levels of failure come out: an empty optional means that f threw, a Result holding an
  // error means that f failed with a message of its own. Callers must test the optional first.
  try {
    return f();
  } catch (...) {
    return std::nullopt;
  }
}

std::string errno_text(int e) { return std::strerror(e); }

// write may accept fewer bytes than offered, so the view shrinks by what was taken until nothing
// is left. Empty data succeeds without a call.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written; the same range is offered
      // again.
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates path (never through a link, never over an existing entry) and writes data; a file
// left half-written is removed.
Status create_file(const fs::path& path, std::string_view data, mode_t mode, int* open_errno) {
  // O_EXCL makes the existence check and the creation one step, which closes the gap after
  // free_index's look. The mode applies from the start, so the private file is never readable by
  // others, even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *open_errno = errno;
    return make_error(errno_text(errno));
  }
  *open_errno = 0;
  // *open_errno is 0 from here on, which lets the caller tell a taken name from a failed write.
  Status st = write_all(fd, data);
  // close can be the first to report a failed write, so its result counts too. An earlier error
  // from write_all is kept.
  if (::close(fd) != 0 && st) st = make_error(errno_text(errno));
  if (!st) ::unlink(path.c_str());
  return st;
}

}  // namespace

// The comment is set on the key before either text is written, so the private file and the public
// line carry the same one.
Result<VaultSshKey> build_vault_ssh_key(SshPrivateKey key, std::string_view name, std::string_view comment,
                                        const Clock& clock) {
  key.comment = sanitize_key_comment(comment);
  VaultSshKey record;
  record.private_key = write_openssh_private_key(key);
  record.public_key = public_key_line(key);
  // The clock is read once, so a new record has equal creation and modification times.
  const std::string now = format_rfc3339(clock.now());
  record.id = uuid_v4();
  const std::string_view trimmed = trim_unicode(name);
  record.name = trimmed.empty() ? std::string("Clé SSH") : std::string(trimmed);
  record.algorithm = key.algorithm;
  record.fingerprint = public_key_fingerprint(key);
  record.comment = key.comment;
  record.created_at = now;
  record.modified_at = now;
  return record;
}

// Returns the complete record, private key included; callers that answer the page pass it through
// answer_of.
Result<VaultSshKey> store_vault_ssh_key(AppState& state, VaultServices& services, VaultSshKey record) {
  // Copied first because record is moved into the payload below.
  VaultSshKey answer = record;
  VaultPayload applied;
  std::uint64_t revision = 0;
  {
    auto lock = state.lock();
    // A lock that cannot be had means corrupted state; a lock on an empty optional means that the
    // vault is locked. Each has its own text.
    if (!lock) return make_error(std::string(kStateCorruptedText));
    if (!(*lock)->has_value()) return make_error(std::string(kVaultLockedText));
    UnlockedVault& v = ***lock;
    // The snapshot stays the payload until the file is written; a failed write drops the copy.
    VaultPayload next = v.payload;
    next.ssh_keys.push_back(std::move(record));
    normalize_history(next);
    if (auto w = commit_vault_change(v, std::move(next)); !w) return to_error(w.error());
    // Payload and revision are taken under the same hold as the commit, so the event below
    // describes exactly this change and not a later one.
    applied = payload_for_front_end(v.payload);
    revision = v.history.revision;
  }
  services.emit_vault_applied(applied, revision);
  services.sync_after_local_change();
  services.start_inventory_push();
  return answer;
}

asio::awaitable<Result<nlohmann::json>> ssh_key_generate(AppState& state, VaultServices& services,
                                                         asio::thread_pool& blocking_pool, std::string name,
                                                         std::string kind, std::string comment) {
  if (kind != "ed25519" && kind != "rsa") co_return make_error("Type de clé non pris en charge");
  const bool rsa = kind == "rsa";
  // The job captures only a bool by value and needs nothing from the coroutine's frame while it
  // runs on the pool thread.
  auto work = [rsa] { return no_throw([&] { return rsa ? generate_rsa_key(4096) : generate_ed25519_key(); }); };
  std::optional<Result<SshPrivateKey>> key = co_await run_blocking(blocking_pool, std::move(work));
  // Outer optional first, then the Result inside it: "interrompue" for an exception, the
  // generator's own message otherwise.
  if (!key) co_return make_error("Génération de la clé interrompue");
  if (!*key) co_return make_error("Génération de la clé impossible : " + key->message());
  auto record = build_vault_ssh_key(std::move(**key), name, comment);
  if (!record) co_return record.error();
  auto stored = store_vault_ssh_key(state, services, std::move(*record));
  if (!stored) co_return stored.error();
  co_return answer_of(std::move(*stored));
}

namespace {

struct ImportInput {
  SecretString text;
  std::optional<SecretString> passphrase;
};

// Takes the passphrase by reference so that the wipe reaches the caller's buffer. It happens
// before the file is read, so a failed read leaves no passphrase behind.
Result<ImportInput> read_import_input(const std::string& path, std::optional<std::string>& passphrase) {
  ImportInput in;
  if (passphrase) {
    // An empty passphrase counts as none, which also selects the error text shown later.
    if (!passphrase->empty()) in.passphrase.emplace(std::string_view(*passphrase));
    secure_wipe(passphrase->data(), passphrase->size());
  }
  auto read = read_small_file(path, kMaxKeyFileBytes);
  if (!read) return make_error("Lecture du fichier impossible : " + read.message());
  in.text = SecretString(std::move(read).value());
  if (!is_valid_utf8(in.text.view()))
    return make_error("Lecture du fichier impossible : le fichier n'est pas du texte UTF-8");
  return in;
}

// Second half of the import, after the pool job: picks the texts, then builds and stores the
// record.
Result<nlohmann::json> store_imported_key(AppState& state, VaultServices& services, const std::string& path,
                                          const std::string& name, bool had_passphrase,
                                          std::optional<Result<SshPrivateKey>> key) {
  if (!key) return make_error("Import de la clé interrompu");
  // The reader's own description is not shown: it could tell a wrong passphrase from a damaged file.
  if (!*key)
    return make_error(had_passphrase ? "Clé illisible ou phrase de passe incorrecte"
                                     : "Clé illisible ou protégée par une phrase de passe");
  std::string chosen(trim_unicode(name));
  // A blank name falls back to the file's name: a path ending in "/id_rsa" gives "id_rsa". The
  // key's own comment wins over that name when it has one.
  if (chosen.empty()) chosen = fs::path(path).filename().string();
  const std::string comment = (*key)->comment.empty() ? chosen : (*key)->comment;
  auto record = build_vault_ssh_key(std::move(**key), chosen, comment);
  if (!record) return record.error();
  auto stored = store_vault_ssh_key(state, services, std::move(*record));
  if (!stored) return stored.error();
  return answer_of(std::move(*stored));
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> ssh_key_import(AppState& state, VaultServices& services,
                                                       asio::thread_pool& blocking_pool, std::string path,
                                                       std::optional<std::string> passphrase, std::string name) {
  auto input = read_import_input(path, passphrase);
  if (!input) co_return input.error();
  // Read before input is moved into the job below; afterwards the optional no longer tells.
  const bool had_passphrase = input->passphrase.has_value();
  // The job owns the key text and the passphrase, so both live as long as the decoding does.
  auto work = [in = std::move(*input)] {
    return no_throw([&] { return read_private_key(in.text.view(), in.passphrase ? &*in.passphrase : nullptr); });
  };
  auto key = co_await run_blocking(blocking_pool, std::move(work));
  co_return store_imported_key(state, services, path, name, had_passphrase, std::move(key));
}

// Lowercases ASCII letters, keeps digits and "_", and folds each run of other bytes into one "-".
// "Mon Serveur (prod)" becomes "mon-serveur-prod-", then "halvex_mon-serveur-prod". It works on
// bytes: the two of "é" in "Clé" make a single dash, giving "halvex_cl".
std::string key_file_base_name(std::string_view key_name) {
  std::string slug;
  for (char ch : key_name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') slug.push_back(static_cast<char>(c + 32));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') slug.push_back(ch);
    else if (slug.empty() || slug.back() != '-') slug.push_back('-');
  }
  const auto first = slug.find_first_not_of('-');
  // Only dashes, or nothing at all: the name had no usable character.
  if (first == std::string::npos) return "halvex_key";
  return "halvex_" + slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

// This only looks and reserves nothing, so whoever creates the files must still cope with a name
// taken meanwhile.
std::optional<std::pair<fs::path, fs::path>> free_key_file_name(std::string_view base, const fs::path& folder,
                                                                 int first_index) {
  auto i = free_index(base, folder, first_index);
  if (!i) return std::nullopt;
  const fs::path p = candidate(base, folder, *i);
  return std::pair{p, fs::path(p.string() + ".pub")};
}

Result<std::string> ssh_key_export(AppState& state, std::string_view key_id, std::optional<fs::path> profile) {
  VaultSshKey key;
  {
    auto lock = state.lock();
    if (!lock) return make_error(std::string(kStateCorruptedText));
    if (!(*lock)->has_value()) return make_error(std::string(kVaultLockedText));
    const auto& keys = (**lock)->payload.ssh_keys;
    auto it = std::find_if(keys.begin(), keys.end(), [&](const VaultSshKey& k) { return k.id == key_id; });
    if (it == keys.end()) return make_error("Clé introuvable dans le coffre");
    // Copied so that the file work below runs without the AppState lock.
    key = *it;
  }
  if (!profile) {
    auto home = user_profile_folder();
    if (!home) return home.error();
    profile = std::move(*home);
  }
  const fs::path dir = *profile / ".ssh";
  struct stat st {};
  // stat follows links, so a .ssh that links to a folder is accepted as it is; mkdir is tried only
  // when stat fails.
  if (::stat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0700) != 0)
    return make_error("Création de ~/.ssh impossible : " + errno_text(errno));

  const std::string base = key_file_base_name(key.name);
  // Each lost race moves from past the taken index, so the loop ends at index 99 at the latest. If
  // halvex_a appears after the look, creation fails with EEXIST and the search resumes at 2.
  for (int from = 1;;) {
    const auto i = free_index(base, dir, from);
    if (!i) return make_error("Trop de fichiers portant ce nom dans ~/.ssh");
    const fs::path priv = candidate(base, dir, *i);
    int open_errno = 0;
    if (auto w = create_file(priv, key.private_key.view(), 0600, &open_errno); !w) {
      // Taken between the look and the creation: the next name of the series.
      if (open_errno == EEXIST) {
        from = *i + 1;
        continue;
      }
      return make_error("Écriture de la clé privée impossible : " + w.message());
    }
    if (auto w = create_file(fs::path(priv.string() + ".pub"), key.public_key + "\n", 0644, &open_errno); !w)
      return make_error("Écriture de la clé publique impossible : " + w.message());
    // A path on disk need not be UTF-8, while the answer is text for the front end.
    return utf8_lossy(priv.string());
  }
}

}  // namespace hz
