#pragma once
// Folders only this user may enter (runtime files, the instance socket): a folder found in place is
// used only when it is a real folder, not a link, owned by this user.
#include <filesystem>

#include "common/result.hpp"

namespace hz {

// Creates dir 0700 when missing; an existing one must be a folder (never followed through a link)
// of this user, and loses any access of others. Errors name the folder.
Status make_private_dir(const std::filesystem::path& dir);

// Creates dir and its missing parents, each 0700 whatever the umask (application data). Folders
// already there are left as they are.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace hz
