#include "common/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hz {

Status make_private_dir(const std::filesystem::path& dir) {
  const std::string name = guillemets(dir.string());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("création du dossier " + name + " impossible : " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return make_error("dossier " + name + " illisible : " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return make_error("le dossier " + name + " n'appartient pas à cet utilisateur");
  // The rights are changed through the folder itself: the name could have been swapped for a link
  // since lstat.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error("dossier " + name + " illisible : " + std::strerror(errno));
  struct stat opened {};
  Status out;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
      opened.st_uid != ::getuid())
    out = make_error("le dossier " + name + " n'appartient pas à cet utilisateur");
  else if ((opened.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    out = make_error("droits du dossier " + name + " impossibles à restreindre");
  ::close(fd);
  return out;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  // Top down, so each folder is made by mkdir with its own mode: create_directories would give 0777
  // less the umask, which is nothing under umask 000.
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int err = errno;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // there, on a read-only system say
    errno = err;
    return make_error("création du dossier " + guillemets(at.string()) + " impossible : " + std::strerror(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return make_error("création du dossier " + guillemets(dir.string()) + " impossible : ce n'est pas un dossier");
  return {};
}

}  // namespace hz
