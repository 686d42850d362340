#pragma once
// Saves a file so the path always holds either the old or the new content:
// write and fsync "<path>.tmp", keep the current file as "<path>.bak" (hard link, copy where links fail),
// rename the .tmp over the path, fsync the folder. Through a symbolic link, the file the link names is the
// one replaced, with its .tmp and .bak beside it; the link stays.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace hz {

// The system reads a path only up to its first NUL: "notes.txt\0.hxv" would name "notes.txt", and the
// temporary, backup and final names would all fall on that one file.
inline constexpr std::string_view kNulInPathText = "chemin invalide : il contient un caractère nul";
Status refuse_nul_in_path(const std::filesystem::path& path);

struct AtomicSaveOptions {
  bool keep_backup = true;
  unsigned file_mode = 0600;
  // Test hook: called before each step ("write", "fsync", "backup", "rename", "dirsync"); a false return fails there.
  std::function<bool(std::string_view step)> fault;
};

Status atomic_save(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                   const AtomicSaveOptions& options = {});
Status atomic_save(const std::filesystem::path& path, std::string_view text,
                   const AtomicSaveOptions& options = {});

// Small application files (settings, registries): the folder is made when missing; no backup is kept.
Status save_app_file(const std::filesystem::path& path, std::string_view text);

}  // namespace hz
