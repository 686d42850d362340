#pragma once
// The remote browser's commands that read or change the tree without moving file contents:
// listing, creating a directory, renaming, removing a file or a whole tree. Paths go to the
// server as given; child paths are made by join_remote_path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "sftp/sftp_packet.hpp"
#include "sftp/sftp_sessions.hpp"

namespace hz {

// "/" + name under the root; otherwise the base without its trailing "/", then "/" and the name.
std::string join_remote_path(std::string_view base, std::string_view name);

struct SftpEntry {
  std::string name;  // valid UTF-8 (ill-formed bytes replaced)
  std::string path;
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> modified;
  std::string key;  // the lower-cased name, computed once for sorting
};

// One entry of a listing of `dir`, from the attributes the listing gave.
SftpEntry make_sftp_entry(std::string_view dir, const sftp::NameEntry& listed);
// Directories first, then full-Unicode lower-cased names byte by byte; stable.
void sort_sftp_entries(std::vector<SftpEntry>& entries);
nlohmann::json sftp_entry_json(const SftpEntry& entry);

asio::awaitable<Result<nlohmann::json>> sftp_list(SftpSessions& sessions, std::string session_id, std::string path);
asio::awaitable<Status> sftp_mkdir(SftpSessions& sessions, std::string session_id, std::string path);
asio::awaitable<Status> sftp_rename(SftpSessions& sessions, std::string session_id, std::string from, std::string to);
// is_dir: remove the whole tree, depth first; links are removed as links, never opened.
asio::awaitable<Status> sftp_remove(SftpSessions& sessions, std::string session_id, std::string path, bool is_dir);

}  // namespace hz
