// The embedded asset table, content types, the app origin and the configuration built from them.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"
#include "shell/scheme.hpp"

namespace {

using namespace hz::shell;

// A pack made the way the build tool makes one.
struct TestPack {
  // Compresses each file and appends the result to one blob, recording where it starts and both of
  // its sizes. The map iterates in path order, so the entries come out sorted, which the table
  // must be: the last test swaps two of them and expects a failure.
  explicit TestPack(const std::map<std::string, std::string>& files) {
    for (auto& [path, data] : files) {
      paths.push_back(path);
      // The size goes in as the room in the output and comes back as the bytes written, so the
      // append below takes that many and leaves the unused tail of the buffer behind.
      std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                            &size, reinterpret_cast<uint8_t*>(out.data()));
      // The blob's length before the append is this file's offset. The path stays empty for now.
      entries.push_back({{}, std::uint32_t(blob.size()), std::uint32_t(size), std::uint32_t(data.size())});
      blob.append(out.data(), size);
    }
    // Paths are set once the vector has stopped growing, because growth may move its strings and a
    // view taken earlier could dangle.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].path = paths[i];
  }
  // The span looks into this object's blob, so the object must outlive the pack.
  AssetPack pack() const {
    return {entries, std::span(reinterpret_cast<const unsigned char*>(blob.data()), blob.size())};
  }
  std::vector<std::string> paths;
  std::vector<EmbeddedAsset> entries;
  std::string blob;
};

TEST(AssetTable, LooksUpExactPathsAndDecompresses) {
  TestPack t(std::map<std::string, std::string>{{"/assets/a.js", "export const a = 1;"}, {"/index.html", "<!doctype html><title>x</title>"}});
  auto pack = t.pack();
  ASSERT_NE(find_asset(pack, "/index.html"), nullptr);
  EXPECT_EQ(read_asset(pack, *find_asset(pack, "/assets/a.js")).value(), "export const a = 1;");
  // Lookup is exact: a shorter prefix, a trailing slash, another case or a folder name all miss.
  // Even "/" misses, since turning it into the page's path is left to asset_path_for.
  for (const char* missing : {"", "/", "/index.htm", "/index.html/", "/INDEX.HTML", "index.html", "/assets"})
    EXPECT_EQ(find_asset(pack, missing), nullptr) << missing;
}

TEST(AssetTable, CorruptOrOutOfBoundsEntriesFail) {
  TestPack t(std::map<std::string, std::string>{{"/index.html", std::string(5000, 'a')}});
  auto pack = t.pack();
  // The pack has a single file, so ten more bytes run past the end of the blob.
  EmbeddedAsset past = t.entries[0];
  past.compressed_size += 10;
  EXPECT_FALSE(read_asset(pack, past).ok());
  // The stream expands to 5000 bytes, so a recorded size of 10 contradicts it.
  EmbeddedAsset wrong_size = t.entries[0];
  wrong_size.size = 10;
  EXPECT_FALSE(read_asset(pack, wrong_size).ok());
  // Changes one byte halfway through the stream while both sizes stay true, so the data itself has
  // to cause the failure.
  t.blob[t.blob.size() / 2] ^= 0x5a;
  EXPECT_FALSE(read_asset(t.pack(), t.entries[0]).ok());
}

TEST(AssetTable, ContentTypesByExtension) {
  // The extension is matched without regard to case, and a dot in a folder name is not one:
  // "/dir.d/file" gets the same fallback type as an unknown extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},          {"/assets/index-C-mKiAKG.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},         {"/assets/index-6ZrDAwUo.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},     {"/os/debian.PNG", "image/png"},
      {"/f/jetbrains.woff2", "font/woff2"},  {"/assets/codicon-DF1abBS2.ttf", "font/ttf"},
      {"/x.json", "application/json"},       {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"}, {"/weird.zzz", "application/octet-stream"},
  };
  for (auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(AssetTable, TheEmbeddedFrontEndServesItsPage) {
  const AssetPack& pack = front_end_assets();
  // Strictly increasing paths rule out duplicates as well as disorder. Starting at 1 keeps i - 1
  // in range, even for an empty table.
  for (std::size_t i = 1; i < pack.entries.size(); ++i) EXPECT_LT(pack.entries[i - 1].path, pack.entries[i].path);
  const EmbeddedAsset* index = find_asset(pack, asset_path_for("/"));
  ASSERT_NE(index, nullptr);
  auto page = read_asset(pack, *index);
  ASSERT_TRUE(page.ok()) << page.message();
  EXPECT_NE(page->find("<title>Halvex Zuvova</title>"), std::string::npos);
  for (const auto& e : pack.entries) EXPECT_TRUE(read_asset(pack, e).ok()) << e.path;
  EXPECT_NE(find_asset(icon_assets(), "/128x128.png"), nullptr);
}

TEST(AppOrigin, OnlyTheAppSchemeAndHostCount) {
  // The host must be exactly "app", with no port, user or suffix, while path, query and fragment
  // are free.
  const std::pair<const char*, bool> cases[] = {
      {"zuvova://app/index.html", true},   {"zuvova://app/", true},
      {"zuvova://app/assets/x.js?v=1#a", true},
      {"zuvova://app:8080/", false},       {"zuvova://evil/", false},
      {"zuvova://user@app/", false},       {"zuvova://app.evil/", false},
      {"http://app/", false},              {"https://127.0.0.1/", false},
      {"file:///etc/passwd", false},       {"about:blank", false},
      {"data:text/html,x", false},         {"zuvova:app", false},
      {"", false},
  };
  for (auto& [uri, ok] : cases) EXPECT_EQ(is_app_uri(uri), ok) << uri;
  EXPECT_EQ(app_url("/index.html"), "zuvova://app/index.html");
  EXPECT_EQ(asset_path_for("/assets/a.js"), "/assets/a.js");
}

TEST(AppConfig, HoldsTheWindowPolicyAndCapabilities) {
  auto c = build_app_config(front_end_assets());
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_EQ(c->window.label, "main");
  EXPECT_EQ(c->window.title, "Halvex Zuvova");
  EXPECT_EQ(c->window.width, 1280);
  EXPECT_EQ(c->window.height, 800);
  EXPECT_EQ(c->window.min_width, 960);
  EXPECT_EQ(c->window.min_height, 600);
  EXPECT_EQ(c->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:");
  EXPECT_EQ(c->capabilities.size(), 101u);
  // Comparing the serialized text makes an extra plugin or scheme fail too, not just a missing
  // one.
  EXPECT_EQ(c->plugins.dump(), R"({"deep-link":{"desktop":{"schemes":["halvex-remote"]}}})");
  EXPECT_EQ(c->version, "1.7.5");
}

TEST(AppConfig, FailsWithoutAPageOrOnABrokenTable) {
  TestPack no_page(std::map<std::string, std::string>{{"/assets/a.js", "x"}});
  EXPECT_FALSE(build_app_config(no_page.pack()).ok());
  TestPack t(std::map<std::string, std::string>{{"/a", "1"}, {"/index.html", "2"}});
  // Puts "/index.html" before "/a". Both entries stay intact, so the order alone is at fault.
  std::swap(t.entries[0], t.entries[1]);
  EXPECT_FALSE(build_app_config(t.pack()).ok());
}

}  // namespace
