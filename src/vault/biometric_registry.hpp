#pragma once
// "biometric.json": per-vault quick-unlock material, keyed by the vault's canonical path, and the one
// shared key credential "HalvexRemote" that every entry is bound to. The file lives in the data folder
// the caller names.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "platform/key_credential.hpp"

namespace hz {

inline constexpr std::string_view kKeyCredentialName = "HalvexRemote";
inline constexpr std::string_view kBiometricMethod = "windowsHello";

struct BiometricEntry {
  std::string method;
  std::optional<std::string> challenge_b64;
  std::optional<std::string> nonce_b64;
  std::optional<std::string> blob_b64;
  bool operator==(const BiometricEntry&) const = default;
};

struct BiometricRegistry {
  std::unordered_map<std::string, BiometricEntry> vaults;
};

enum class RegistryFile { absent, read, unreadable };

struct LoadedRegistry {
  BiometricRegistry registry;  // empty unless the file was read
  RegistryFile file = RegistryFile::absent;
};

std::optional<BiometricRegistry> parse_biometric_registry(std::string_view text);
std::string write_biometric_registry(const BiometricRegistry& registry);

Result<std::filesystem::path> biometric_registry_path(const std::filesystem::path& data_dir);
// Never fails; an unreadable file counts as a registry without entries, but says so.
LoadedRegistry load_biometric_registry(const std::filesystem::path& data_dir);
Status save_biometric_registry(const std::filesystem::path& data_dir, const BiometricRegistry& registry);
// Load, change, save under one process-wide lock.
Status update_biometric_registry(const std::filesystem::path& data_dir,
                                 const std::function<void(BiometricRegistry&)>& change);

// The vault's canonical path, exactly: on this system two names that differ in letter case are two
// files, so no case folding.
std::string biometric_registry_key(const std::filesystem::path& vault_path);

// Drops the vault's entry. The shared key credential is deleted only when the registry was read (or
// is absent) and holds no entry: an unreadable file may still hold other vaults' enrolments.
Status remove_biometric_enrollment(const std::filesystem::path& data_dir, KeyCredentialProvider& provider,
                                   const std::filesystem::path& vault_path);

}  // namespace hz
