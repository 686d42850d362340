#pragma once
// The vault file: "HXVAULT1", version, header length, JSON header, AES-256-GCM over gzip of the payload JSON.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_save.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "vault/kdf.hpp"
#include "vault/vault_file_error.hpp"

namespace hz {

struct VaultHeader {
  KdfHeader kdf;
  std::string cipher = "aes-256-gcm";
  std::string nonce_b64;
};

inline constexpr std::string_view kVaultMagic = "HXVAULT1";
inline constexpr std::uint16_t kVaultVersion = 1;
inline constexpr std::string_view kVaultExtension = "hxv";
// Far above any real vault, low enough that a stray or hostile file cannot take the memory: larger files
// are refused before they are read, larger payloads neither written nor decompressed.
inline constexpr std::uint64_t kMaxVaultFileSize = std::uint64_t(128) << 20;
inline constexpr std::size_t kMaxVaultPayloadSize = std::size_t(512) << 20;

// Trims, refuses an empty text ("aucun chemin de base sélectionné") or a NUL, adds ".hxv" when the name has no
// extension ("vaults/" becomes "vaults.hxv").
Result<std::filesystem::path> resolve_vault_path(std::string_view typed);

// The N header bytes as JSON; the error is the JSON reader's message with its position.
Result<VaultHeader> parse_vault_header(std::string_view header_bytes);
std::string write_vault_header(const VaultHeader& header);
// Strict base64 of the header fields, failing with the decoder's own message ("Invalid padding", ...).
Result<std::vector<std::uint8_t>> decode_header_base64(std::string_view text);
// The header of a whole image (after the magic, version and length checks).
VaultResult<VaultHeader> read_vault_image_header(std::span<const std::uint8_t> image);

// Format level, on the payload's JSON text.
VaultResult<std::vector<std::uint8_t>> seal_vault_text(std::string_view payload_json, const KdfHeader& kdf,
                                                       const SecretBytes& key);
VaultResult<std::string> open_vault_text(std::span<const std::uint8_t> image, const SecretBytes& key);

// gzip with the fixed member header 1f 8b 08 00 00000000 00 ff, level 6.
VaultResult<std::vector<std::uint8_t>> gzip_compress(std::string_view text);
// Io once the text would pass max_size.
VaultResult<std::string> gzip_decompress(std::span<const std::uint8_t> gz, std::size_t max_size = kMaxVaultPayloadSize);

// Whole file into memory, once its fixed header (signature, version, header length) and its size
// pass; Io with the system's message.
VaultResult<std::vector<std::uint8_t>> read_vault_bytes(const std::filesystem::path& path);
// Creates missing parents, then replaces the file atomically (".tmp", ".bak" kept).
VaultResult<void> replace_vault_file(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                                     const AtomicSaveOptions& options = {});

}  // namespace hz
