// The key commands through the program's own command table: arguments by their front-end names,
// the answer without private key, one "applied" event on "sync://event", the export into ~/.ssh.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "sshd_fixture.hpp"
#include "support/dispatch_rig.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;

// Sends the key commands through the dispatcher as the front end would, and checks the JSON
// answers, the emitted event and the exported file. HOME is pointed at a temporary directory
// first, so the export lands there. A vault must be created before the key commands, and the id
// answered by the generation is reused for the export, which fails once the vault is locked.
TEST(SshKeyRows, GenerateImportAndExportThroughTheDispatcher) {
  test::TempDir dir("hz-keyrows");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  // The text is copied below because setenv may invalidate this pointer. The pointer itself then
  // only tells an unset HOME from an empty one.
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // Restores HOME from a destructor, so it also happens when a failed assertion leaves the test
  // early.
  struct RestoreHome {
    std::string v;
    bool had;
    ~RestoreHome() { had ? ::setenv("HOME", v.c_str(), 1) : ::unsetenv("HOME"); }
  } restore{saved_home, old_home != nullptr};

  test::DispatchRig rig(dir.path() / "data");
  Dispatcher d(rig.states, rig.runtime, rig.app, command_table());
  const std::string vault = (dir.path() / "coffre.hxv").string();
  ASSERT_TRUE(rig.call(d, "create_vault", {{"path", vault}, {"password", "maître"}}).ok());
  // Discards what creating the vault emitted, so the count of one below belongs to the generation
  // alone.
  rig.app.events_.emitted.clear();

  auto generated = rig.call(d, "ssh_key_generate", {{"name", "Poste"}, {"kind", "ed25519"}, {"comment", "moi@poste"}});
  ASSERT_TRUE(generated.ok()) << generated.message();
  EXPECT_EQ((*generated)["privateKey"], "");
  EXPECT_EQ((*generated)["comment"], "moi@poste");
  ASSERT_EQ(rig.app.events_.emitted.size(), 1u);
  // These refer into the list of events, so they are read before the next command can add to it.
  const auto& [event, payload] = rig.app.events_.emitted[0];
  EXPECT_EQ(event, "sync://event");
  EXPECT_EQ(payload["kind"], "applied");
  EXPECT_EQ(payload["revision"], 1);
  ASSERT_EQ(payload["vault"]["sshKeys"].size(), 1u);
  // Accepts a missing field as well as an empty one; only a private key that is present fails.
  EXPECT_EQ(payload["vault"]["sshKeys"][0].value("privateKey", ""), "");
  EXPECT_EQ(payload["vault"]["sshKeys"][0]["id"], (*generated)["id"]);

  // The kind is matched with its case, so capitals are refused.
  auto refused = rig.call(d, "ssh_key_generate", {{"name", "x"}, {"kind", "RSA"}, {"comment", ""}});
  EXPECT_EQ(refused.message(), "Type de clé non pris en charge");

  if (fs::exists("/usr/bin/ssh-keygen")) {
    const std::string key = (dir.path() / "id_ecdsa").string();
    ASSERT_TRUE(test::make_key_pair(key, "ecdsa", "secret"));
    auto missing = rig.call(d, "ssh_key_import", {{"path", key}, {"passphrase", nullptr}, {"name", ""}});
    EXPECT_EQ(missing.message(), "Clé illisible ou protégée par une phrase de passe");
    auto wrong = rig.call(d, "ssh_key_import", {{"path", key}, {"passphrase", "autre"}, {"name", ""}});
    EXPECT_EQ(wrong.message(), "Clé illisible ou phrase de passe incorrecte");
    auto imported = rig.call(d, "ssh_key_import", {{"path", key}, {"passphrase", "secret"}, {"name", ""}});
    ASSERT_TRUE(imported.ok()) << imported.message();
    // An empty name falls back to the file name of the imported key.
    EXPECT_EQ((*imported)["name"], "id_ecdsa");
    EXPECT_EQ((*imported)["algorithm"], "ecdsa-sha2-nistp256");
  }

  auto exported = rig.call(d, "ssh_key_export", {{"keyId", (*generated)["id"]}});
  ASSERT_TRUE(exported.ok()) << exported.message();
  // The test creates only the home directory, so the export has to make .ssh itself. The key name
  // Poste appears in lower case after the prefix.
  EXPECT_EQ(*exported, (home / ".ssh" / "halvex_poste").string());
  struct stat st {};
  ASSERT_EQ(::stat(exported->get<std::string>().c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(rig.call(d, "lock_vault").ok());
  EXPECT_EQ(rig.call(d, "ssh_key_export", {{"keyId", (*generated)["id"]}}).message(), "la base est verrouillée");
}

}  // namespace
}  // namespace hz
