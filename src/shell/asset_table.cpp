/*
 * Finds embedded files by path, unpacks them and names their content type. read_asset() sizes a
 * buffer from the table entry and has decompress_asset() fill it; both binary searches here depend
 * on sorted tables.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace hz::shell {

const EmbeddedAsset* find_asset(const AssetPack& pack, std::string_view path) {
  auto it = std::lower_bound(pack.entries.begin(), pack.entries.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one asked for, so a missing "/b" may land
  // on "/c"; the equality test turns that into nullptr.
  if (it == pack.entries.end() || it->path != path) return nullptr;
  return &*it;
}

Status decompress_asset(const AssetPack& pack, const EmbeddedAsset& asset, std::span<char> out) {
  if (std::size_t(asset.offset) + asset.compressed_size > pack.blob.size() || out.size() != asset.size)
    return make_error("ressource embarquée hors limites : " + guillemets(asset.path));
  // In: the room in out. Back: the number of bytes written.
  std::size_t decoded = out.size();
  auto r = BrotliDecoderDecompress(asset.compressed_size, pack.blob.data() + asset.offset, &decoded,
                                   reinterpret_cast<std::uint8_t*>(out.data()));
  // Decoding can succeed with fewer bytes than the buffer holds, so the length is compared too;
  // otherwise a short file would pass with trailing zeros.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return make_error("ressource embarquée illisible : " + guillemets(asset.path));
  return {};
}

Result<std::string> read_asset(const AssetPack& pack, const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  if (auto st = decompress_asset(pack, asset, out); !st) return st.error();
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  // Keep the extensions sorted and in lower case, and adjust the count when adding one: the lookup
  // below is a binary search.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "application/xml"},
  }};
  auto slash = path.rfind('/');
  // Cutting at the last slash first keeps a dot in a directory name out of it: "/v1.2/readme" has
  // no extension and gets the octet-stream default, while "/a/Logo.SVG" ends up as "svg".
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // tolower needs a value in the unsigned char range; a negative char would be undefined
  // behaviour.
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), ext,
                             [](const auto& e, const std::string& x) { return e.first < x; });
  if (it == kTypes.end() || it->first != ext) return "application/octet-stream";
  return it->second;
}

}  // namespace hz::shell
