// The host-key record file: first contact recorded with the previous file kept as ".bak", and a
// damaged file refusing every key while staying as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ssh/known_host_keys.hpp"
#include "sshd_fixture.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

const std::string kFpA = "SHA256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kFpB = "SHA256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(KnownHostKeysTest, EachRecordKeepsThePreviousFileAsBackup) {
  test::TempDir dir;
  KnownHostKeys keys(dir.path() / "ssh_known_hosts.json");
  ASSERT_TRUE(keys.check_and_record("alpha", 22, kFpA).ok());
  const std::string first = test::read_text(keys.file().string());
  ASSERT_TRUE(keys.check_and_record("beta", 2222, kFpB).ok());
  EXPECT_EQ(test::read_text(keys.file().string() + ".bak"), first);
  EXPECT_TRUE(keys.check_and_record("alpha", 22, kFpA).ok());
  EXPECT_TRUE(keys.check_and_record("beta", 2222, kFpB).ok());
  EXPECT_FALSE(keys.check_and_record("alpha", 22, kFpB).ok());
}

TEST(KnownHostKeysTest, TheFirstRecordMakesItsFolderPrivateUnderUmask000) {
  test::TempDir dir;
  KnownHostKeys keys(dir.path() / "config" / "fr.halvex.zuvova" / "ssh_known_hosts.json");
  const mode_t old_umask = ::umask(0);
  const auto recorded = keys.check_and_record("alpha", 22, kFpA);
  ::umask(old_umask);
  ASSERT_TRUE(recorded.ok()) << recorded.message();
  for (const fs::path& folder : {dir.path() / "config", dir.path() / "config" / "fr.halvex.zuvova"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
}

struct DamageCase {
  const char* name;
  std::string (*damage)(const std::string& good);
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedKnownHostKeys : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedKnownHostKeys, RefuseEveryKeyNameTheFileAndLeaveItAsItIs) {
  test::TempDir dir;
  KnownHostKeys keys(dir.path() / "ssh_known_hosts.json");
  ASSERT_TRUE(keys.check_and_record("alpha", 22, kFpA).ok());
  ASSERT_TRUE(keys.check_and_record("beta", 22, kFpA).ok());
  const std::string damaged = GetParam().damage(test::read_text(keys.file().string()));
  write(keys.file(), damaged);

  // A changed key, a known one and a first contact are all refused.
  for (auto [host, fp] : {std::pair{"alpha", kFpB}, std::pair{"alpha", kFpA}, std::pair{"gamma", kFpB}}) {
    auto r = keys.check_and_record(host, 22, fp);
    ASSERT_FALSE(r.ok()) << host;
    EXPECT_NE(r.message().find("Le fichier des clés d'hôte «" + keys.file().string() + "» est illisible"),
              std::string::npos)
        << r.message();
    EXPECT_NE(r.message().find("connexion refusée"), std::string::npos);
  }
  EXPECT_EQ(test::read_text(keys.file().string()), damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedKnownHostKeys,
    ::testing::Values(DamageCase{"ThreeBytesCutOff", [](const std::string& g) { return g.substr(0, g.size() - 3); }},
                      DamageCase{"Empty", [](const std::string&) { return std::string(); }},
                      DamageCase{"NotAnObject", [](const std::string&) { return std::string("[]"); }},
                      DamageCase{"HostsNotAList",
                                 [](const std::string&) { return std::string(R"({"version":1,"hosts":{}})"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnownHostKeysTest, AFolderInPlaceOfTheFileRefuses) {
  test::TempDir dir;
  KnownHostKeys keys(dir.path() / "ssh_known_hosts.json");
  fs::create_directories(keys.file());
  EXPECT_FALSE(keys.check_and_record("alpha", 22, kFpA).ok());
  EXPECT_TRUE(fs::is_directory(keys.file()));
}

}  // namespace
}  // namespace hz
