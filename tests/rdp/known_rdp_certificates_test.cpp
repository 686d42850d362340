// The record of accepted RDP server certificates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/random.hpp"
#include "rdp/known_rdp_certificates.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

// Gives each test its own uniquely named folder. The destructor uses the error_code form of
// remove_all, since an exception leaving a destructor would end the process.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("hz-rdp-certs-" + uuid_v4());
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Builds 32 colon-separated pairs of one character: 'A' gives "AA:AA:…:AA", 95 characters long.
std::string fingerprint(char c) {
  std::string f;
  for (int i = 0; i < 32; ++i) f += std::string(i ? ":" : "") + c + c;
  return f;
}

TEST(KnownRdpCertificates, FirstContactIsRecordedPerHostAndPortAndAChangeIsRefused) {
  TempDir dir;
  // The "data" folder does not exist yet, so the record has to create it before the file can
  // appear.
  const fs::path file = dir.path / "data" / "rdp_known_certificates.json";
  const std::string a = fingerprint('A'), b = fingerprint('B');
  {
    // The inner scope destroys this object, so the second one below can learn the entries only
    // from the file.
    KnownRdpCertificates known(file);
    EXPECT_TRUE(known.check_and_record("srv", 3389, a).ok());
    EXPECT_TRUE(known.check_and_record("srv", 3389, a).ok());
    EXPECT_TRUE(known.check_and_record("srv", 3390, b).ok()) << "another port is another entry";
    // A different fingerprint passes on port 3389 because "SRV" and "srv" are separate entries:
    // hosts are compared by case.
    EXPECT_TRUE(known.check_and_record("SRV", 3389, b).ok()) << "the host as stored";
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Across a restart: the record holds.
  KnownRdpCertificates again(file);
  auto changed = again.check_and_record("srv", 3389, b);
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(changed.message().starts_with("Le certificat du serveur a changé")) << changed.message();
  EXPECT_NE(changed.message().find("Empreinte enregistrée : " + a), std::string::npos);
  EXPECT_NE(changed.message().find("empreinte présentée : " + b), std::string::npos);
  EXPECT_NE(changed.message().find(file.string()), std::string::npos);
  EXPECT_TRUE(again.check_and_record("srv", 3389, a).ok()) << "the refused one did not replace it";
  EXPECT_TRUE(again.check_and_record("srv", 3390, b).ok());
}

TEST(KnownRdpCertificates, ADamagedRecordIsRefusedAndKept) {
  TempDir dir;
  const fs::path file = dir.path / "rdp_known_certificates.json";
  // The temporary stream closes at the end of the statement, so the cut JSON is on disk before it
  // is read.
  std::ofstream(file) << "{\"certificates\": [ {\"host\": \"srv\"";
  auto r = KnownRdpCertificates(file).check_and_record("srv", 3389, fingerprint('A'));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find(file.string()), std::string::npos) << r.message();
  std::ifstream in(file);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "{\"certificates\": [ {\"host\": \"srv\"");
}

TEST(KnownRdpCertificates, ConcurrentFirstContactsOfOneServerAgreeOnOneFingerprint) {
  TempDir dir;
  KnownRdpCertificates known(dir.path / "k.json");
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  // The threads bring eight different fingerprints, 'A' to 'H'. Whichever is recorded first makes
  // the other seven mismatches, so looking up and recording must be one step; otherwise two
  // threads could both find no entry.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (known.check_and_record("srv", 3389, fingerprint(static_cast<char>('A' + i))).ok()) ++accepted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

}  // namespace
}  // namespace hz
