/*
 * Replaces a file by preparing the new content beside it and renaming it into place. The order
 * carries the guarantee: the data is synced before the rename, the backup is made while the old
 * file is still at its path, and the folder is synced last. Failures before the rename remove the
 * temporary file and leave the old content where it was. Names derive from the end of the link
 * chain, which keeps each rename within one folder.
 */
#include "common/atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/private_dir.hpp"

namespace hz {
namespace fs = std::filesystem;
namespace {

Error sys_error(std::string_view what, const fs::path& p, int err) {
  return make_error(std::string(what) + " " + guillemets(p.string()) + " : " + std::strerror(err));
}

// Without a hook every step passes.
bool step_ok(const AtomicSaveOptions& o, std::string_view step) { return !o.fault || o.fault(step); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take only part of the buffer, so the loop advances by what was accepted; an
// interrupted call is simply repeated.
Status write_all(int fd, const std::uint8_t* p, std::size_t n, const fs::path& path) {
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sys_error("écriture impossible de", path, errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Fallback for file systems without hard links. An old target is removed rather than truncated,
// because it could be a hard link whose content is shared with another name.
Status copy_file_to(const fs::path& from, const fs::path& to, unsigned mode) {
  std::error_code ec;
  fs::remove(to, ec);
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return sys_error("lecture impossible de", from, errno);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (out.fd < 0) return sys_error("création impossible de", to, errno);
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t r = ::read(in.fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return sys_error("lecture impossible de", from, errno);
    }
    if (r == 0) break;
    HZ_TRY(write_all(out.fd, buf, static_cast<std::size_t>(r), to));
  }
  // The copy is about to become the backup, so it must be on disk before it takes that name.
  if (::fsync(out.fd) != 0) return sys_error("synchronisation impossible de", to, errno);
  return {};
}

// The file a chain of links ends on (the path itself when it is no link). A link whose file is gone
// still names where that file goes.
Status final_target(const fs::path& given, fs::path& out) {
  out = given;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    // A path that cannot be examined ends the walk as a success; this is how a new file, or a link
    // to a file not yet made, is accepted.
    if (::lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    // Bounds the walk, so links that form a loop end in an error.
    if (hops == 40) return sys_error("remplacement impossible de", given, ELOOP);
    std::error_code ec;
    const fs::path next = fs::read_symlink(out, ec);
    if (ec) return sys_error("lecture du lien impossible :", out, ec.value());
    // A relative link counts from the folder holding it: /a/x pointing to ../b/f gives /a/../b/f.
    out = next.is_absolute() ? next : out.parent_path() / next;
  }
}

}  // namespace

Status refuse_nul_in_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error(std::string(kNulInPathText));
  return {};
}

Status atomic_save(const fs::path& given, std::span<const std::uint8_t> bytes, const AtomicSaveOptions& o) {
  HZ_TRY(refuse_nul_in_path(given));
  // Through a link, the file it names is replaced (backup beside it); renaming over the link would
  // turn it into a plain file and leave the real one behind.
  fs::path path;
  HZ_TRY(final_target(given, path));
  fs::path tmp = path;
  tmp += ".tmp";
  fs::path bak = path;
  bak += ".bak";
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");

  if (!step_ok(o, "write")) return make_error("écriture impossible de " + guillemets(tmp.string()));
  {
    ::unlink(tmp.c_str());
    // O_EXCL requires a newly created file, so a leftover temporary file has to be unlinked first.
    Fd fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, o.file_mode)};
    if (fd.fd < 0) return sys_error("création impossible de", tmp, errno);
    if (auto s = write_all(fd.fd, bytes.data(), bytes.size(), tmp); !s) {
      ::unlink(tmp.c_str());
      return s;
    }
    if (!step_ok(o, "fsync") || ::fsync(fd.fd) != 0) {
      // errno is saved before unlink can overwrite it. A refusal by the hook may leave it at zero,
      // and EIO then stands in.
      const int err = errno;
      ::unlink(tmp.c_str());
      return sys_error("synchronisation impossible de", tmp, err ? err : EIO);
    }
  }

  // A first save has nothing to back up, and anything but a regular file is passed over.
  struct stat st{};
  if (o.keep_backup && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (!step_ok(o, "backup")) {
      ::unlink(tmp.c_str());
      return make_error("sauvegarde impossible de " + guillemets(bak.string()));
    }
    // A fresh link to the current file; the path itself is never without a file.
    fs::path bak_tmp = bak;
    // link() fails on an existing name, so the new backup is built under ".bak.new" and renamed
    // over the old one, which stays until that moment.
    bak_tmp += ".new";
    ::unlink(bak_tmp.c_str());
    bool made = ::link(path.c_str(), bak_tmp.c_str()) == 0;
    if (!made) {
      // The copy asks for the permission bits of the current file; a hard link shares them anyway.
      if (auto s = copy_file_to(path, bak_tmp, st.st_mode & 0777); !s) {
        ::unlink(bak_tmp.c_str());
        ::unlink(tmp.c_str());
        return s;
      }
    }
    if (::rename(bak_tmp.c_str(), bak.c_str()) != 0) {
      const int err = errno;
      ::unlink(bak_tmp.c_str());
      ::unlink(tmp.c_str());
      return sys_error("sauvegarde impossible de", bak, err);
    }
  }

  // The backup may already be the current content when this fails; the path still holds it too.
  if (!step_ok(o, "rename") || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return sys_error("remplacement impossible de", path, err ? err : EIO);
  }

  // The new content is already in place here, so an error from this step does not mean the old
  // file was kept.
  if (!step_ok(o, "dirsync")) return make_error("synchronisation impossible du dossier " + guillemets(dir.string()));
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

Status atomic_save(const fs::path& path, std::string_view text, const AtomicSaveOptions& o) {
  return atomic_save(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), o);
}

Status save_app_file(const fs::path& path, std::string_view text) {
  HZ_TRY(refuse_nul_in_path(path));
  // A bare file name has no parent, and there is then no folder to make.
  if (path.has_parent_path()) HZ_TRY(create_private_dirs(path.parent_path()));
  AtomicSaveOptions options;
  options.keep_backup = false;
  return atomic_save(path, text, options);
}

}  // namespace hz
