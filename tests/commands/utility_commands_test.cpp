// local_is_dir and open_external_url through the dispatcher; xdg-open is a fake on PATH.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/random.hpp"
#include "support/processes.hpp"
#include "support/dispatch_rig.hpp"
#include "commands/utility_commands.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

// Gives each test a scratch folder of its own, with a bin directory for fake programs, and a
// dispatcher over the real command table. Tests may change PATH and HZ_FAKE_OUT, because TearDown
// puts both back.
class Utility : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps test processes running at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("hz-utility-" + uuid_v4());
    fs::create_directories(dir_ / "bin");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a changed PATH would carry over into later
    // tests and point at a folder that is removed here.
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("HZ_FAKE_OUT");
    fs::remove_all(dir_);
  }
  Answer call(std::string name, Json args) { return rig_.call(dispatcher_, std::move(name), std::move(args)); }

  fs::path dir_;
  std::string old_path_;
  test::DispatchRig rig_;
  // Initialised from members of rig_, so it has to stay declared after rig_.
  Dispatcher dispatcher_{rig_.states, rig_.runtime, rig_.app, command_table()};
};

TEST_F(Utility, LocalIsDir) {
  fs::create_directories(dir_ / "d");
  std::ofstream(dir_ / "f") << "x";
  fs::create_directory_symlink(dir_ / "d", dir_ / "link-d");
  fs::create_symlink(dir_ / "f", dir_ / "link-f");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  // True is expected for a folder or a link to one, false for everything else. The six-byte path
  // has a NUL after /tmp: read as a C string it would name an existing folder and wrongly give
  // true. "f/below" passes through a regular file, which the system reports differently from a
  // missing name.
  struct {
    std::string path;
    bool dir;
  } cases[] = {{(dir_ / "d").string(), true},        {(dir_ / "link-d").string(), true},
               {(dir_ / "f").string(), false},       {(dir_ / "link-f").string(), false},
               {(dir_ / "dangling").string(), false}, {(dir_ / "missing").string(), false},
               {"", false},                           {std::string("/tmp\0x", 6), false},
               {(dir_ / "f" / "below").string(), false}};
  for (const auto& c : cases) {
    Answer a = call("local_is_dir", Json{{"path", c.path}});
    // A path that names nothing is still a successful call whose answer is false; only the missing
    // argument below is an error.
    ASSERT_TRUE(a.ok()) << c.path;
    EXPECT_EQ(*a, Json(c.dir)) << c.path;
  }
  EXPECT_FALSE(call("local_is_dir", Json::object()).ok());
}

TEST(ExternalUrl, WhichLinksAreAccepted) {
  // base is 20 characters, so the two long rows append 2028 and 2029 letters and land on 2048, the
  // longest link accepted, and 2049, the first one refused.
  std::string base = "https://example.org/";
  struct {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://example.org/a?b=c#d", true},
      {"http://example.org", true},
      {"https://", true},
      {"HTTPS://example.org", false},
      {"Http://example.org", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"mailto:a@b.c", false},
      {"javascript:alert(1)", false},
      {" https://example.org", false},
      {"https://exa mple.org", false},
      {"https://example.org/\t", false},
      {"https://example.org/\n", false},
      {"https://example.org/\x7f", false},
      {"https://example.org/\xC2\x85", false},       // NEL
      {"https://example.org/\xC2\xA0", false},       // no-break space
      {"https://example.org/\xE2\x80\xAF", false},   // narrow no-break space
      {"https://example.org/\xE3\x80\x80", false},   // ideographic space
      {"https://example.org/\xE2\x80\xA8", false},   // line separator
      {"https://example.org/\xFF", false},           // not UTF-8
      {"https://example.org/caf\xC3\xA9", true},
      {base + std::string(2048 - base.size(), 'a'), true},
      {base + std::string(2049 - base.size(), 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(external_url_allowed(c.url), c.ok) << c.url;
}

TEST_F(Utility, OpenExternalUrlStartsXdgOpenWithTheLinkAsOneArgument) {
  fs::path out = dir_ / "args";
  // The fake ends every argument with a NUL, so argument boundaries stay visible. It writes to a
  // .part file and renames it, so once the output file exists it is complete.
  test::write_script(dir_ / "bin" / "xdg-open",
                     "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$HZ_FAKE_OUT.part\" && mv \"$HZ_FAKE_OUT.part\" \"$HZ_FAKE_OUT\"\n");
  // The fake's folder comes first and so wins over an installed xdg-open; the old PATH stays
  // behind it because the script needs mv.
  setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  setenv("HZ_FAKE_OUT", out.c_str(), 1);

  for (std::string url : {std::string("https://example.org/a b"), std::string("https://x/$(touch pwned);`id`'\"&|*")}) {
    fs::remove(out);
    Answer a = call("open_external_url", Json{{"url", url}});
    if (url.find(' ') != std::string::npos) {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.message(), "Lien non pris en charge");
      continue;
    }
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(*a, Json(nullptr));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(out); }));
    EXPECT_EQ(test::read_file(out), url + std::string(1, '\0'));
  }
  EXPECT_FALSE(fs::exists("pwned"));

  // Refused links never reach a process.
  fs::remove(out);
  for (const char* url : {"HTTP://x", "file:///etc", "https://x\n"})
    EXPECT_EQ(call("open_external_url", Json{{"url", url}}).message(), "Lien non pris en charge");
  Answer bare = call("open_external_url", Json{{"url", "https://"}});
  ASSERT_TRUE(bare.ok());
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(out); }));
  // Nine bytes are expected, the eight of the link and one NUL; a split link or a second argument
  // would add more.
  EXPECT_EQ(test::read_file(out), std::string("https://") + '\0');
}

TEST_F(Utility, OpenExternalUrlReportsAProgramThatCannotStart) {
  // SetUp made bin but nothing was put in it, so the search for xdg-open fails while the link
  // itself is acceptable.
  setenv("PATH", (dir_ / "bin").c_str(), 1);  // no xdg-open there
  Answer a = call("open_external_url", Json{{"url", "https://example.org"}});
  ASSERT_FALSE(a.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix test. The size
  // check after it requires some reason to follow the prefix.
  EXPECT_EQ(a.message().rfind("Ouverture du lien impossible : ", 0), 0u) << a.message();
  EXPECT_GT(a.message().size(), std::string("Ouverture du lien impossible : ").size());
}

TEST_F(Utility, ClipboardWriteNeedsItsText) {
  // The member is present but null, which must count as an invalid argument and not as empty text.
  // Only the start of the message is compared, so the detail after it may change.
  Answer a = call("clipboard_write_text", Json{{"text", nullptr}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.message().rfind(cmd::invalid_args_text("clipboard_write_text", "text", ""), 0), 0u) << a.message();
}

}  // namespace
}  // namespace hz
