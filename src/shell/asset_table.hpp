#pragma once
// The front end carried inside the program: a sorted table of Brotli-compressed files generated at
// build time (see cmake/hz_embed_assets.cmake), looked up by request path.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hz::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-XXXX.js"
  std::uint32_t offset;   // into the pack's blob
  std::uint32_t compressed_size;
  std::uint32_t size;     // after decompression
};

struct AssetPack {
  std::span<const EmbeddedAsset> entries;  // sorted by path
  std::span<const unsigned char> blob;
};

// Generated: the files of frontend/dist, and the application icons.
const AssetPack& front_end_assets();
const AssetPack& icon_assets();

// Exact lookup; nullptr for a path that is not in the pack.
const EmbeddedAsset* find_asset(const AssetPack& pack, std::string_view path);
// Decompresses an entry into out, which holds exactly asset.size bytes.
Status decompress_asset(const AssetPack& pack, const EmbeddedAsset& asset, std::span<char> out);
// The decompressed bytes of an entry.
Result<std::string> read_asset(const AssetPack& pack, const EmbeddedAsset& asset);
// Content type by extension; module scripts need "text/javascript".
std::string_view mime_type_for(std::string_view path);

}  // namespace hz::shell
