// The Secret Service key provider against a real gnome-keyring on a private session bus. The test
// re-runs itself inside dbus-run-session with its own HOME, so nothing touches the user's keyring.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/processes.hpp"
#include "common/random.hpp"
#include "platform/key_credential.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

void exercise_provider() {
  auto provider = secret_service_key_provider();
  ASSERT_TRUE(provider->is_supported());
  const std::string name = "HalvexRemote";

  auto missing = provider->open(name);
  ASSERT_TRUE(missing.ok()) << missing.message();
  EXPECT_EQ(missing->status, KeyCredentialStatus::NotFound);

  auto created = provider->request_create(name);
  ASSERT_TRUE(created.ok()) << created.message();
  ASSERT_EQ(created->status, KeyCredentialStatus::Success);
  auto again = provider->request_create(name);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, KeyCredentialStatus::CredentialAlreadyExists);

  const std::vector<std::uint8_t> challenge = random_bytes(32);
  auto first = created->credential->request_sign(challenge);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_EQ(first->status, KeyCredentialStatus::Success);
  EXPECT_EQ(first->signature.size(), 64u);

  // Opened afresh from the keyring, the key signs the same challenge the same way.
  auto opened = provider->open(name);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->status, KeyCredentialStatus::Success);
  auto second = opened->credential->request_sign(challenge);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->signature, first->signature);
  auto other = opened->credential->request_sign(random_bytes(32));
  EXPECT_NE(other->signature, first->signature);

  ASSERT_TRUE(provider->remove(name).ok());
  EXPECT_EQ(provider->open(name)->status, KeyCredentialStatus::NotFound);
  EXPECT_TRUE(provider->remove(name).ok());  // nothing left to delete
}

TEST(SecretServiceProvider, CreateOpenSignDeleteInGnomeKeyring) {
  if (getenv("HZ_KEYRING_INNER")) {
    exercise_provider();
    return;
  }
  for (const char* p : {"dbus-run-session", "gnome-keyring-daemon"})
    if (!test::on_path(p)) GTEST_SKIP() << p << " missing";
  fs::path home = fs::temp_directory_path() / ("hz-keyring-" + uuid_v4());
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The login keyring is created and unlocked with a throw-away password, so no prompt is needed.
  const std::string cmd = "env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() + "' XDG_RUNTIME_DIR='" +
                          (home / "run").string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                          "' HZ_KEYRING_INNER=1 timeout 60 dbus-run-session -- sh -c "
                          "'printf test-only | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 && "
                          "exec \"$0\" --gtest_filter=SecretServiceProvider.*' '" +
                          self + "' 2>&1";
  auto out = test::run_output(cmd);
  fs::remove_all(home);
  ASSERT_TRUE(out.has_value()) << "inner run failed";
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
}

}  // namespace
}  // namespace hz
