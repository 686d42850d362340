// config.json: reading rules, the written form, the recent list, the device id.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/app_paths.hpp"
#include "common/random.hpp"
#include "support/dispatch_rig.hpp"
#include "commands/settings_file.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

// Each test gets its own configuration folder under a random name, so tests cannot see each
// other's config.json or touch the user's real one.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("hz-settings-" + uuid_v4());
    fs::create_directories(root_);
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // after setenv. An unset variable is kept as nullopt so that TearDown can unset it again.
    old_ = getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(getenv("XDG_CONFIG_HOME")) : std::nullopt;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // Built only after XDG_CONFIG_HOME points to the test folder, since app_data_dir() is
    // evaluated here.
    app_ = std::make_unique<test::FakeApp>(app_data_dir());
  }
  void TearDown() override {
    if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  fs::path file() const { return app_data_dir() / "config.json"; }
  void put(std::string_view text) {
    fs::create_directories(file().parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // next read sees the whole text.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
  }
  fs::path root_;
  std::optional<std::string> old_;
  std::unique_ptr<test::FakeApp> app_;
};

// One fault discards the entire file, with no partial result. That covers wrong types, a null list
// or flag, repeated known keys, a trailing comma, text after the object, a byte order mark, broken
// UTF-8 and a vertical tab, which is not JSON white space.
TEST(SettingsReading, DamagedFilesGiveNothing) {
  for (const char* bad : {
           "", "   ", "garbage", "[]", "null", R"({"recent":null})", R"({"ombixInventory":"true"})",
           R"({"ombixInventory":null})", R"({"lastVaultPath":3})", R"({"recent":["a",1]})",
           R"({"deviceId":"a","deviceId":"b"})", R"({"recent":[],"recent":[]})", R"({"lastVaultPath":"a",})",
           R"({"lastVaultPath":"a"} x)", R"({} {})", "\xEF\xBB\xBF{}", "{\"lastVaultPath\":\"\xC3\x28\"}",
           "\v{}"}) {
    EXPECT_FALSE(parse_app_settings(bad).has_value()) << bad;
  }
}

TEST(SettingsReading, AcceptedForms) {
  EXPECT_EQ(parse_app_settings("{}"), AppSettings{});
  EXPECT_EQ(parse_app_settings(" \t\r\n{}\n"), AppSettings{});
  // Known keys match by exact case, so "LastVaultPath" is just another unknown key. Unknown keys
  // may hold anything and may even repeat, and a null deviceId reads as no id.
  auto c = parse_app_settings(
      R"({"ombixInventory":true,"unknown":{"deep":[1,{"x":null}]},"LastVaultPath":"ignored",)"
      R"("recent":["/b","/a"],"deviceId":null,"lastVaultPath":"/v.hxv","unknown":1})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->last_vault_path, "/v.hxv");
  EXPECT_EQ(c->recent, (std::vector<std::string>{"/b", "/a"}));
  EXPECT_FALSE(c->device_id.has_value());
  EXPECT_TRUE(c->ombix_inventory);
  // Duplicates inside nested values are not top-level keys.
  EXPECT_TRUE(parse_app_settings(R"({"x":{"recent":1,"recent":2}})").has_value());
}

// Fields with their default value are left out, and the others come in a fixed order with
// two-space indents. Quotes, backslashes and control characters are escaped, while é is written as
// it is.
TEST(SettingsWriting, ExactForm) {
  EXPECT_EQ(write_app_settings({}), "{}");
  AppSettings only_last{"/v.hxv", {}, std::nullopt, false};
  EXPECT_EQ(write_app_settings(only_last), "{\n  \"lastVaultPath\": \"/v.hxv\"\n}");
  AppSettings all{"C:\\\"x\"", {"/a", "/b"}, "id", true};
  EXPECT_EQ(write_app_settings(all),
            "{\n  \"lastVaultPath\": \"C:\\\\\\\"x\\\"\",\n  \"recent\": [\n    \"/a\",\n    \"/b\"\n  ],\n"
            "  \"deviceId\": \"id\",\n  \"ombixInventory\": true\n}");
  AppSettings ctl{"a\nb\x01é", {}, std::nullopt, false};
  EXPECT_EQ(write_app_settings(ctl), "{\n  \"lastVaultPath\": \"a\\nb\\u0001é\"\n}");
  EXPECT_EQ(parse_app_settings(write_app_settings(all)), all);
}

TEST_F(SettingsFile, MissingAndGarbageFilesGiveDefaults) {
  EXPECT_EQ(load_app_settings(*app_), AppSettings{});
  put("{\"lastVaultPath\": \"/v\", oops");
  EXPECT_EQ(load_app_settings(*app_), AppSettings{});
}

TEST_F(SettingsFile, FirstDeviceIdCreatesTheFileWithOnlyThatKey) {
  std::string id = get_device_id(*app_);
  EXPECT_TRUE(is_uuid(id)) << id;
  EXPECT_EQ(content(), "{\n  \"deviceId\": \"" + id + "\"\n}");
  EXPECT_EQ(get_device_id(*app_), id);
  // There was no earlier file to keep, so no backup may appear.
  EXPECT_FALSE(fs::exists(file().string() + ".bak"));
}

TEST_F(SettingsFile, EmptyOrDamagedDeviceIdIsReplaced) {
  put(R"({"deviceId":"","lastVaultPath":"/v"})");
  std::string id = get_device_id(*app_);
  EXPECT_TRUE(is_uuid(id));
  EXPECT_EQ(load_app_settings(*app_).last_vault_path, "/v");
  // The trailing comma makes the file unreadable as a whole. Unlike the empty id above, which
  // costs only the id, this loses the path, the list and the flag as well.
  put(R"({"deviceId":"old","lastVaultPath":"/v","recent":["/v"],"ombixInventory":true,})");
  std::string fresh = get_device_id(*app_);
  EXPECT_NE(fresh, "old");
  EXPECT_EQ(content(), "{\n  \"deviceId\": \"" + fresh + "\"\n}");
}

// The data folder cannot be made (its name is taken by a file), which holds even for root.
TEST_F(SettingsFile, UnwritableFolderKeepsOneDeviceIdForTheProcess) {
  std::ofstream(app_data_dir()) << "not a folder";
  EXPECT_FALSE(save_app_settings(*app_, {}).ok());
  std::string first = get_device_id(*app_);
  EXPECT_TRUE(is_uuid(first));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get_device_id(*app_), first);
  // Once the file can be written, that same id is stored.
  fs::remove(app_data_dir());
  // The folder name is free again, so this call can save. It must store the id already handed out
  // instead of making a new one.
  EXPECT_EQ(get_device_id(*app_), first);
  EXPECT_EQ(load_app_settings(*app_).device_id, first);
}

TEST_F(SettingsFile, RecentIsNewestFirstWithoutRepeatsAndCutAtEight) {
  // The list grows as /a, then /b /a, then /a /b when /a moves to the front, then /c /a /b.
  for (const char* p : {"/a", "/b", "/a", "/c"}) ASSERT_TRUE(remember_vault_path(*app_, p).ok());
  AppSettings c = load_app_settings(*app_);
  EXPECT_EQ(c.last_vault_path, "/c");
  EXPECT_EQ(c.recent, (std::vector<std::string>{"/c", "/a", "/b"}));

  // Letter case and separators make different entries.
  ASSERT_TRUE(remember_vault_path(*app_, "/C").ok());
  ASSERT_TRUE(remember_vault_path(*app_, "//c").ok());
  EXPECT_EQ(load_app_settings(*app_).recent.size(), 5u);

  // A file with more than eight paths (and repeats) keeps them through other saves ...
  put(R"({"recent":["/1","/2","/1","/3","/4","/5","/6","/7","/8","/9"]})");
  (void)get_device_id(*app_);
  EXPECT_EQ(load_app_settings(*app_).recent.size(), 10u);
  // ... and is cut to eight, with one copy of the new path at the front, at the next remember.
  ASSERT_TRUE(remember_vault_path(*app_, "/1").ok());
  // Both copies of /1 are removed and one is put in front, giving nine paths, /1 to /9. The cut at
  // eight then drops /9.
  EXPECT_EQ(load_app_settings(*app_).recent,
            (std::vector<std::string>{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}));
}

TEST_F(SettingsFile, UnknownKeysAndNullsVanishAtTheNextSave) {
  put(R"({"Recent":["/x"],"lastVaultPath":null,"extra":true,"ombixInventory":false})");
  EXPECT_EQ(load_app_settings(*app_), AppSettings{});
  std::string id = get_device_id(*app_);
  EXPECT_EQ(content(), "{\n  \"deviceId\": \"" + id + "\"\n}");
}

TEST_F(SettingsFile, ConcurrentChangesAreAllKept) {
  std::vector<std::thread> threads;
  // Eight threads use eight different paths, exactly what the list can hold. A change overwritten
  // by another thread's save could therefore show as a missing path or a different device id.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] {
      for (int k = 0; k < 5; ++k) (void)remember_vault_path(*app_, "/t" + std::to_string(i));
    });
  std::string id;
  threads.emplace_back([&] { id = get_device_id(*app_); });
  for (auto& t : threads) t.join();
  AppSettings c = load_app_settings(*app_);
  EXPECT_EQ(c.recent.size(), 8u);
  EXPECT_EQ(c.device_id, id);
}

TEST_F(SettingsFile, InvalidUtf8InAPathBecomesReplacementCharacter) {
  ASSERT_TRUE(remember_vault_path(*app_, fs::path("/v\xff.hxv")).ok());
  // The single byte 0xFF is not valid UTF-8, so it is stored as U+FFFD, whose UTF-8 form is EF BF
  // BD.
  EXPECT_EQ(load_app_settings(*app_).last_vault_path, "/v\xEF\xBF\xBD.hxv");
}

}  // namespace
}  // namespace hz
