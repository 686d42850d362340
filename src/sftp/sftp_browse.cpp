/*
 * Carries out the remote browser's listing, directory creation, renaming and removal. Each public
 * command looks up its session, returns the look-up's error if there is none, and otherwise hands
 * a coroutine to the session's run(), where the SFTP requests are made and failures get their
 * French prefix. A listing is turned into entries, sorted and then written as JSON. Removing a
 * tree first deletes files and links while collecting the directories, then removes the
 * directories from the deepest up.
 */
#include "sftp/sftp_browse.hpp"

#include <algorithm>

#include <glib.h>

#include "common/text.hpp"
#include "sftp/sftp_session.hpp"

namespace hz {

namespace {

using namespace sftp;

// The argument must be valid UTF-8, as g_utf8_strdown requires; make_sftp_entry therefore passes
// the name already repaired by utf8_lossy. GLib allocates the result, so it is copied and then
// released with g_free, which accepts null.
std::string lower_case(std::string_view valid_utf8) {
  gchar* lowered = g_utf8_strdown(valid_utf8.data(), static_cast<gssize>(valid_utf8.size()));
  std::string out = lowered ? lowered : std::string(valid_utf8);
  g_free(lowered);
  return out;
}

// A server may list the directory itself and its parent. Following them in remove_tree would loop
// or climb out of the tree being removed.
bool is_dot(std::string_view name) { return name == "." || name == ".."; }

asio::awaitable<Result<nlohmann::json>> list_on_strand(std::shared_ptr<SftpSession> session, std::string path) {
  auto listed = co_await session->client().read_dir(path);
  if (!listed) co_return make_error("Lecture du dossier impossible : " + listed.message());
  std::vector<SftpEntry> entries;
  entries.reserve(listed->size());
  for (const auto& e : *listed)
    if (!is_dot(e.name)) entries.push_back(make_sftp_entry(path, e));
  sort_sftp_entries(entries);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries) out.push_back(sftp_entry_json(e));
  co_return out;
}

asio::awaitable<Status> mkdir_on_strand(std::shared_ptr<SftpSession> session, std::string path) {
  auto st = co_await session->client().mkdir(std::move(path));
  if (!st) co_return make_error("Création du dossier impossible : " + st.message());
  co_return Status{};
}

asio::awaitable<Status> rename_on_strand(std::shared_ptr<SftpSession> session, std::string from, std::string to) {
  auto st = co_await session->client().rename(std::move(from), std::move(to));
  if (!st) co_return make_error("Renommage impossible : " + st.message());
  co_return Status{};
}

asio::awaitable<Status> remove_file(SftpClient& client, std::string path) {
  auto st = co_await client.remove(std::move(path));
  if (!st) co_return make_error("Suppression du fichier impossible : " + st.message());
  co_return Status{};
}

// Some servers describe a link in a listing by its target's attributes; opening it as a
// directory would then empty the target. What the path itself is decides: LSTAT before
// descending. nullopt: a real directory to descend into; otherwise the removal's outcome. A root
// that is no directory is still listed, so that it fails with the listing's text.
asio::awaitable<std::optional<Status>> remove_unless_directory(SftpClient& client, const std::string& path,
                                                               bool is_root) {
  auto attrs = co_await client.lstat(path);
  if (!attrs) co_return Status(make_error("Lecture du dossier distant impossible : " + attrs.message()));
  if (attrs->is_dir() && !attrs->is_symlink()) co_return std::nullopt;
  if (is_root && !attrs->is_symlink()) co_return std::nullopt;
  co_return co_await remove_file(client, path);
}

// Walks with an explicit stack instead of recursion, so depth costs no nested coroutines. The
// first failure ends the walk, and whatever was deleted before it stays deleted.
asio::awaitable<Status> remove_tree(SftpClient& client, std::string root) {
  if (auto done = co_await remove_unless_directory(client, root, true)) co_return std::move(*done);
  std::vector<std::string> stack{root};
  std::vector<std::string> visited;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    auto listed = co_await client.read_dir(dir);
    if (!listed) co_return make_error("Lecture du dossier distant impossible : " + listed.message());
    for (const auto& e : *listed) {
      if (is_dot(e.name)) continue;
      std::string child = join_remote_path(dir, e.name);
      // The listing's attributes only select candidates for descent; LSTAT then decides.
      // Everything else, links included, is removed as a file at once.
      if (e.attrs.is_dir() && !e.attrs.is_symlink()) {
        auto done = co_await remove_unless_directory(client, child, false);
        // An empty optional means a real directory, which waits on the stack. A filled one means
        // the path was already handled, and only its failure matters here.
        if (!done)
          stack.push_back(std::move(child));
        else if (!*done)
          co_return std::move(*done);
        continue;
      }
      if (auto st = co_await remove_file(client, std::move(child)); !st) co_return st;
    }
    // Recorded when its listing has been processed, so a parent always precedes its descendants.
    // dir is moved only now because join_remote_path needed it for each child.
    visited.push_back(std::move(dir));
  }
  // Reverse order empties children before parents, as rmdir needs an empty directory. With /a
  // holding b and c, and b holding d, the visit may run a, c, b, d; removal then runs d, b, c, a.
  for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
    auto st = co_await client.rmdir(*it);
    if (!st) co_return make_error("Suppression du dossier impossible : " + st.message());
  }
  co_return Status{};
}

// The session parameter stays in this coroutine's frame while the nested ones use its client by
// reference.
asio::awaitable<Status> remove_on_strand(std::shared_ptr<SftpSession> session, std::string path, bool is_dir) {
  if (!is_dir) co_return co_await remove_file(session->client(), std::move(path));
  co_return co_await remove_tree(session->client(), std::move(path));
}

}  // namespace

std::string join_remote_path(std::string_view base, std::string_view name) {
  if (base == "/") return "/" + std::string(name);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // "/home/u/" and "f" give "/home/u/f". A base of "//" is stripped to nothing and gives "/f", as
  // an empty base does.
  std::string out(base);
  out += '/';
  out += name;
  return out;
}

SftpEntry make_sftp_entry(std::string_view dir, const NameEntry& listed) {
  SftpEntry e;
  e.name = utf8_lossy(listed.name);
  e.path = utf8_lossy(join_remote_path(dir, listed.name));
  e.is_dir = listed.attrs.is_dir();
  e.is_symlink = listed.attrs.is_symlink();
  e.size = listed.attrs.size.value_or(0);
  e.modified = listed.attrs.mtime;
  // Needs e.name to be set already: the key comes from the repaired name, not from the server's
  // raw bytes.
  e.key = lower_case(e.name);
  return e;
}

void sort_sftp_entries(std::vector<SftpEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const SftpEntry& a, const SftpEntry& b) {
    // A directory "Zeta" comes before a file "alpha". Among files, "a.txt" precedes "B.txt", while
    // "é" follows "z" because its first byte is 0xC3.
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;  // std::string compares bytes as unsigned char
  });
}

nlohmann::json sftp_entry_json(const SftpEntry& e) {
  nlohmann::json j = nlohmann::json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["isDir"] = e.is_dir;
  j["isSymlink"] = e.is_symlink;
  j["size"] = e.size;
  // The key is left out when the server gave no time, unlike size, which falls back to 0.
  if (e.modified) j["modified"] = *e.modified;
  return j;
}

asio::awaitable<Result<nlohmann::json>> sftp_list(SftpSessions& sessions, std::string session_id, std::string path) {
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(list_on_strand(*session, std::move(path)));
}

asio::awaitable<Status> sftp_mkdir(SftpSessions& sessions, std::string session_id, std::string path) {
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(mkdir_on_strand(*session, std::move(path)));
}

asio::awaitable<Status> sftp_rename(SftpSessions& sessions, std::string session_id, std::string from, std::string to) {
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(rename_on_strand(*session, std::move(from), std::move(to)));
}

asio::awaitable<Status> sftp_remove(SftpSessions& sessions, std::string session_id, std::string path, bool is_dir) {
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(remove_on_strand(*session, std::move(path), is_dir));
}

}  // namespace hz
