#pragma once
// The private-key files of the user's ~/.ssh, described from their ".pub" companions. Reads only;
// never asks for a passphrase.
#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace hz {

struct LocalSshKey {
  std::string name;
  std::string path;
  std::optional<std::string> key_type;
  std::optional<std::string> fingerprint;
  bool encrypted = false;  // cannot be decoded without a passphrase (or at all)
  std::optional<std::string> comment;

  nlohmann::json to_json() const;
};

// The user's profile folder ($HOME, else the password database); the error is the command text
// "dossier utilisateur introuvable : ...".
Result<std::filesystem::path> user_profile_folder();

// Reads the next entry of an open folder as readdir does (null, errno set at an error); tests replace it.
using ReadFolderEntry = dirent* (*)(DIR*);

// Lists one folder; a missing folder is an empty list, an entry that cannot be read is skipped.
Result<std::vector<LocalSshKey>> list_local_ssh_keys(const std::filesystem::path& ssh_dir,
                                                     ReadFolderEntry read_entry = ::readdir);

// The command: ~/.ssh of the user running the program, as a JSON array.
Result<nlohmann::json> ssh_list_keys();

}  // namespace hz
