// Quick unlock through the dispatcher with a scripted key-credential provider.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "support/processes.hpp"
#include "support/cheap_kdf.hpp"
#include "support/dispatch_rig.hpp"
#include "biometric_scripted_provider.hpp"
#include "common/encoding.hpp"
#include "commands/settings_file.hpp"
#include "sftp/sftp_sessions.hpp"
#include "vault/biometric.hpp"
#include "vault/vault_commands.hpp"
#include "vault/open_vault.hpp"
#include "app/app_vault_services.hpp"
#include "vault/vault_rows.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kStale = kBiometricStaleText;

// Runs the real vault and biometric commands through one dispatcher, with the scripted provider in
// place of the platform's. Each test has its own directory: vaults in one part, the registry and
// settings in the other.
class Biometric : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-bio-" + uuid_v4());
    fs::create_directories(dir_ / "vaults");
    rig_ = std::make_unique<test::DispatchRig>(dir_ / "data");
    append_vault_rows(table_, app_vault_services(nullptr));
    append_biometric_rows(table_, provider_, app_vault_services(provider_));
    d_ = std::make_unique<Dispatcher>(rig_->states, rig_->runtime, rig_->app, table_);
  }
  void TearDown() override {
    // The runtime stops first, so no background work still uses the files being deleted.
    rig_->runtime.stop();
    fs::remove_all(dir_);
  }
  Answer call(std::string name, Json args = Json::object()) { return rig_->call(*d_, std::move(name), std::move(args)); }

  // A vault on disk, open in AppState; answers its resolved path.
  fs::path create(const std::string& name, const std::string& password = "pw") {
    VaultCommandConfig cfg;
    cfg.new_kdf = test::cheap_kdf_header;
    fs::path p = dir_ / "vaults" / (name + ".hxv");
    // Goes straight to the vault code instead of the dispatcher. The new vault takes the place of
    // the one that was open, which several tests rely on.
    auto r = create_vault(*rig_->states.app, no_vault_services(), p.string(), password, cfg);
    EXPECT_TRUE(r.ok()) << r.message();
    return p;
  }
  // Needs an open vault. The key is returned by value, so it can be compared after the vault has
  // been locked or replaced.
  SecretBytes open_key() {
    auto lock = rig_->states.app->lock();
    return (**lock)->key;
  }
  bool is_open() {
    auto lock = rig_->states.app->lock();
    return (**lock).has_value();
  }
  // Reads the file again at each call, so the tests see what a command really wrote.
  LoadedRegistry registry() { return load_biometric_registry(rig_->app.app_data_dir()); }
  // Writes the text as it is, past the registry's own writer, so that a test can also store a
  // broken file.
  void put_registry(std::string_view text) {
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "biometric.json", std::ios::binary) << text;
  }
  // Uses the program's own key for the path, so the entry replaces the enrolled one instead of
  // standing beside it.
  void enrol_entry(const fs::path& p, BiometricEntry e) {
    ASSERT_TRUE(update_biometric_registry(rig_->app.app_data_dir(), [&](BiometricRegistry& r) { r.vaults[biometric_registry_key(p)] = e; }).ok());
  }

  fs::path dir_;
  std::shared_ptr<test::ScriptedProvider> provider_ = std::make_shared<test::ScriptedProvider>();
  std::unique_ptr<test::DispatchRig> rig_;
  std::vector<CommandRow> table_;
  // Members are destroyed in reverse order, so the dispatcher goes before the rig whose states and
  // runtime it was given.
  std::unique_ptr<Dispatcher> d_;
};

TEST_F(Biometric, EnrolLockUnlockWithoutThePassword) {
  fs::path p = create("main");
  const SecretBytes key = open_key();
  Answer e = call("biometric_enroll");
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(*e, Json(nullptr));
  EXPECT_EQ(provider_->creates, 1);

  auto reg = registry();
  ASSERT_EQ(reg.registry.vaults.size(), 1u);
  const auto& entry = reg.registry.vaults.begin()->second;
  EXPECT_EQ(reg.registry.vaults.begin()->first, p.string());
  EXPECT_EQ(entry.method, "windowsHello");
  // Base64 turns 3 bytes into 4 characters: a 32-byte challenge gives 44, a 12-byte nonce 16, and
  // the wrapped key, 32 bytes plus a 16-byte tag, 64.
  EXPECT_EQ(entry.challenge_b64->size(), 44u);
  EXPECT_EQ(entry.nonce_b64->size(), 16u);
  EXPECT_EQ(entry.blob_b64->size(), 64u);
  const std::string file = test::read_file(dir_ / "data" / "biometric.json");
  // The fields are written in a fixed order, not sorted by name: "method" comes before
  // "challengeB64".
  EXPECT_LT(file.find("\"method\""), file.find("\"challengeB64\""));
  EXPECT_LT(file.find("\"nonceB64\""), file.find("\"blobB64\""));

  // Surrounding spaces and a missing extension resolve to the same vault.
  EXPECT_EQ(*call("biometric_status", Json{{"path", "  " + (dir_ / "vaults" / "main").string() + " "}}),
            (Json{{"supported", true}, {"enrolled", true}, {"method", "windowsHello"}}));

  Json before;
  {
    auto lock = rig_->states.app->lock();
    // Taken before locking, to show that quick unlock answers with the same tree the front end
    // would have had.
    before = vault_payload_to_tree(payload_for_front_end((**lock)->payload));
  }
  ASSERT_TRUE(call("lock_vault").ok());
  ASSERT_FALSE(is_open());

  // Enrolling has signed already, so the count is compared with this value: one unlock means
  // exactly one prompt.
  const int signs = provider_->signs;
  Answer u = call("biometric_unlock", Json{{"path", p.string()}});
  ASSERT_TRUE(u.ok()) << u.message();
  EXPECT_EQ(*u, before);
  EXPECT_EQ(provider_->signs, signs + 1);
  {
    auto lock = rig_->states.app->lock();
    const auto& v = **lock;
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->key, key);
    // The vault was opened with the unwrapped key, so no master password is known, and the history
    // starts again at revision 0.
    EXPECT_FALSE(v->password.has_value());
    EXPECT_EQ(v->history.revision, 0u);
    EXPECT_EQ(v->path, p);
  }
  EXPECT_EQ(load_app_settings(rig_->app).last_vault_path, p.string());
  // Synchronisation was restarted: one status event.
  std::lock_guard lk(rig_->app.events_.m);
  ASSERT_FALSE(rig_->app.events_.emitted.empty());
  EXPECT_EQ(rig_->app.events_.emitted.back().first, "sync://event");
  EXPECT_EQ(rig_->app.events_.emitted.back().second["kind"], "status");
}

TEST_F(Biometric, UnlockReplacesAnOpenVaultOnlyAfterClosingItsSessions) {
  fs::path a = create("a");
  ASSERT_TRUE(call("biometric_enroll").ok());
  SecretBytes key_a = open_key();
  create("b");
  // Were the two keys equal, the check after the unlock could not tell which vault is open.
  ASSERT_NE(open_key(), key_a);
  // The session itself is null because only the number of entries is looked at.
  rig_->states.sftp->insert("of-b", nullptr);  // a session of the vault being replaced
  ASSERT_TRUE(call("biometric_unlock", Json{{"path", a.string()}}).ok());
  EXPECT_EQ(open_key(), key_a);
  EXPECT_EQ(rig_->states.sftp->size(), 0u);
}

TEST_F(Biometric, StaleEntryIsRemovedWithTheSharedKey) {
  fs::path p = create("main");
  ASSERT_TRUE(call("biometric_enroll").ok());
  ASSERT_TRUE(call("lock_vault").ok());
  // The file is rewritten under another vault key (as another device's re-keying would).
  auto image = read_vault_bytes(p);
  ASSERT_TRUE(image.ok());
  auto header = read_vault_image_header(*image);
  ASSERT_TRUE(header.ok());
  // The KDF header stays the same and only the key is new, so the unwrapped key has the right size
  // but no longer opens the file.
  ASSERT_TRUE(write_vault_file(p, new_vault_payload("x", "2026-01-01T00:00:00Z"), header->kdf, SecretBytes(random_bytes(32))).ok());

  Answer u = call("biometric_unlock", Json{{"path", p.string()}});
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.message(), kStale);
  EXPECT_FALSE(is_open());
  // This was the only enrolled vault, so the credential shared by all of them goes with its entry.
  EXPECT_TRUE(registry().registry.vaults.empty());
  EXPECT_TRUE(provider_->keys.empty());
  // With the entry gone, a second try reports "not configured" instead of stale.
  EXPECT_EQ(call("biometric_unlock", Json{{"path", p.string()}}).message(), kBiometricNotConfiguredText);
}

TEST_F(Biometric, DeletedVaultFileKeepsItsEntry) {
  fs::path p = create("main");
  ASSERT_TRUE(call("biometric_enroll").ok());
  fs::remove(p);
  Answer u = call("biometric_unlock", Json{{"path", p.string()}});
  ASSERT_FALSE(u.ok());
  // A missing file is an I/O error and says nothing about the key, so the entry stays for when the
  // file returns.
  EXPECT_TRUE(u.message().starts_with("erreur d'entrée/sortie : ")) << u.message();
  EXPECT_EQ(registry().registry.vaults.size(), 1u);
}

TEST_F(Biometric, BadStoredDataFailsBeforeThePrompt) {
  fs::path p = create("main");
  ASSERT_TRUE(call("biometric_enroll").ok());
  const BiometricEntry good = registry().registry.vaults.begin()->second;
  auto b64 = [](std::size_t n) { return base64_encode(random_bytes(n)); };
  // One fault in each row: a nonce of 11 or 13 bytes instead of 12, a missing challenge or blob,
  // 43 characters where base64 needs a multiple of 4, and characters outside its alphabet.
  std::vector<BiometricEntry> bad = {
      {"windowsHello", good.challenge_b64, b64(11), good.blob_b64},
      {"windowsHello", good.challenge_b64, b64(13), good.blob_b64},
      {"windowsHello", std::nullopt, good.nonce_b64, good.blob_b64},
      {"windowsHello", good.challenge_b64, good.nonce_b64, std::nullopt},
      {"windowsHello", good.challenge_b64->substr(0, 43), good.nonce_b64, good.blob_b64},  // padding cut
      {"windowsHello", good.challenge_b64, good.nonce_b64, std::string("!!!!")},
  };
  for (const auto& e : bad) {
    enrol_entry(p, e);
    const int signs = provider_->signs, opens = provider_->opens;
    Answer u = call("biometric_unlock", Json{{"path", p.string()}});
    EXPECT_EQ(u.message(), kBiometricDataInvalidText);
    // Neither the signing nor the opening count moves, so the stored data is checked before the
    // key store is touched at all.
    EXPECT_EQ(provider_->signs, signs);
    EXPECT_EQ(provider_->opens, opens);
  }
  // After the prompt: a blob too short for its tag, and one wrapped under another key credential.
  for (const auto& e : {BiometricEntry{"x", good.challenge_b64, good.nonce_b64, b64(15)},
                        BiometricEntry{"x", good.challenge_b64, good.nonce_b64, b64(48)}}) {
    enrol_entry(p, e);
    // 15 bytes cannot hold the 16-byte tag. 48 random bytes have the right length, 32 + 16, so
    // only the tag check can refuse them. The method name "x" does not stop the unlock from
    // reaching the prompt.
    const int signs = provider_->signs;
    EXPECT_EQ(call("biometric_unlock", Json{{"path", p.string()}}).message(), kBiometricDataInvalidText);
    EXPECT_EQ(provider_->signs, signs + 1);
  }
}

TEST_F(Biometric, UnwrappedKeyOfTheWrongSize) {
  fs::path p = create("main");
  ASSERT_TRUE(call("biometric_enroll").ok());
  const BiometricEntry good = registry().registry.vaults.begin()->second;
  // Re-wrap 31 bytes under the same wrap key.
  auto challenge = base64_decode(*good.challenge_b64).value();
  auto nonce = base64_decode(*good.nonce_b64).value();
  auto cred = provider_->open(kKeyCredentialName).value().credential;
  // The scripted signature depends only on the secret and the challenge, so this is the one the
  // enrolment got, and the wrap key derived from it is the same.
  auto sig = cred->request_sign(challenge).value().signature;
  SecretBytes wrap = derive_biometric_wrap_key(challenge, sig.span());
  // One byte below and one above the 32 of a vault key.
  for (std::size_t n : {31u, 33u}) {
    // The blob is the ciphertext, as long as the plain text in GCM, followed by the 16-byte tag.
    std::vector<std::uint8_t> plain(n, 7), blob(n + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, wrap.data(), nonce.data());
    EVP_EncryptUpdate(c, blob.data(), &len, plain.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(c, blob.data() + len, &len);
    // The tag exists only after the final step, and goes right behind the n bytes of ciphertext.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, blob.data() + n);
    EVP_CIPHER_CTX_free(c);
    enrol_entry(p, {"windowsHello", good.challenge_b64, good.nonce_b64, base64_encode(blob)});
    // The blob decrypts and its tag matches, so the message can only come from the check of the
    // key's length.
    EXPECT_EQ(call("biometric_unlock", Json{{"path", p.string()}}).message(),
              "erreur cryptographique : taille de clé invalide");
  }
}

TEST_F(Biometric, ProviderAnswers) {
  fs::path p = create("main");
  // Cancelled prompt changes nothing.
  provider_->sign_status = KeyCredentialStatus::UserCanceled;
  // The credential was new and had been created before the prompt was cancelled; no registry entry
  // may follow from that.
  EXPECT_EQ(call("biometric_enroll").message(), "opération annulée");
  EXPECT_TRUE(registry().registry.vaults.empty());
  provider_->sign_status.reset();

  // A credential created by someone else meanwhile.
  provider_->keys.clear();
  // The keys were cleared so that opening finds nothing and enrolment goes on to create, where
  // this answer waits.
  provider_->create_status = KeyCredentialStatus::CredentialAlreadyExists;
  EXPECT_EQ(call("biometric_enroll").message(), "Windows Hello indisponible (code 5)");
  provider_->create_status.reset();

  // Opening comes first in an enrolment, so this status ends it before a create or a prompt.
  provider_->open_status = KeyCredentialStatus::SecurityDeviceLocked;
  EXPECT_EQ(call("biometric_enroll").message(), "module de sécurité (TPM) verrouillé — réessayez plus tard");
  provider_->open_status.reset();

  provider_->fail_outright = "Windows Hello : trousseau absent";
  // The provider's own error text reaches the caller unchanged.
  EXPECT_EQ(call("biometric_enroll").message(), "Windows Hello : trousseau absent");
  provider_->fail_outright.reset();

  // Enrolling a second vault reuses the credential; re-enrolling replaces the entry.
  ASSERT_TRUE(call("biometric_enroll").ok());
  const std::string first_blob = *registry().registry.vaults.begin()->second.blob_b64;
  ASSERT_TRUE(call("biometric_enroll").ok());
  // The vault key is the same, yet wrapping it again gives another blob; the single entry is
  // replaced.
  EXPECT_NE(*registry().registry.vaults.begin()->second.blob_b64, first_blob);
  create("other");
  ASSERT_TRUE(call("biometric_enroll").ok());
  EXPECT_EQ(registry().registry.vaults.size(), 2u);
  // Two vaults are enrolled, but they share one credential.
  EXPECT_EQ(provider_->keys.size(), 1u);

  // The credential deleted outside the program.
  provider_->keys.clear();
  // The registry entry is still there, so the failure comes from opening the credential and not
  // from a missing enrolment.
  EXPECT_EQ(call("biometric_unlock", Json{{"path", p.string()}}).message(),
            "aucune clé Windows Hello — réactivez la biométrie dans les paramètres");

  // Codes without a text of their own fall back to the number, negative ones included.
  EXPECT_EQ(key_credential_status_text(4), "Windows Hello indisponible (code 4)");
  EXPECT_EQ(key_credential_status_text(1), "Windows Hello indisponible (code 1)");
  EXPECT_EQ(key_credential_status_text(-7), "Windows Hello indisponible (code -7)");
}

TEST_F(Biometric, UnsupportedHidesEnrolment) {
  fs::path p = create("main");
  ASSERT_TRUE(call("biometric_enroll").ok());
  provider_->supported = false;
  // The entry is still on disk, but an unsupported machine reports it as not enrolled and names no
  // method.
  EXPECT_EQ(*call("biometric_status", Json{{"path", p.string()}}), (Json{{"supported", false}, {"enrolled", false}}));
  provider_->supported = true;
  // Asking about a file that does not exist is no error: it is simply not enrolled.
  EXPECT_EQ((*call("biometric_status", Json{{"path", (dir_ / "vaults" / "none.hxv").string()}}))["enrolled"], false);
  EXPECT_EQ(call("biometric_status", Json{{"path", "   "}}).message(), "aucun chemin de base sélectionné");
}

TEST_F(Biometric, EnrolNeedsAnOpenVault) {
  EXPECT_EQ(call("biometric_enroll").message(), "la base est verrouillée");
  // The lock is a temporary released at the end of this statement, so the command below can take
  // it and find the state poisoned.
  rig_->states.app->lock()->mark_poisoned();
  EXPECT_EQ(call("biometric_enroll").message(), "état interne corrompu");
}

// Fault shown: an unreadable registry counted as empty, so disabling one vault deleted the shared
// key credential and with it every other vault's enrolment.
TEST_F(Biometric, UnreadableRegistryKeepsTheSharedKey) {
  fs::path p = create("main");
  ASSERT_TRUE(call("biometric_enroll").ok());
  ASSERT_EQ(provider_->keys.size(), 1u);
  const std::string good = test::read_file(dir_ / "data" / "biometric.json");
  put_registry(good + "\n{}");  // text after the value: unreadable
  ASSERT_EQ(registry().file, RegistryFile::unreadable);

  // This vault has no entry, so disabling it succeeds without changing anything. Since the
  // registry cannot be read, it must not be taken for empty.
  ASSERT_TRUE(call("biometric_disable", Json{{"path", (dir_ / "vaults" / "other.hxv").string()}}).ok());
  EXPECT_EQ(provider_->keys.size(), 1u);
  // The provider was not even asked to remove the key, so this was no removal that happened to
  // fail.
  EXPECT_EQ(provider_->removes, 0);
  // Once the file reads again, the enrolment still works.
  put_registry(good);
  // Locked first, so the unlock has to go through the restored entry and the key that was kept.
  ASSERT_TRUE(call("lock_vault").ok());
  EXPECT_TRUE(call("biometric_unlock", Json{{"path", p.string()}}).ok());

  // A registry that reads and ends up empty does delete the key; so does an absent one.
  ASSERT_TRUE(call("biometric_disable", Json{{"path", p.string()}}).ok());
  EXPECT_TRUE(provider_->keys.empty());
  EXPECT_EQ(provider_->removes, 1);
  fs::remove(dir_ / "data" / "biometric.json");
  ASSERT_TRUE(call("biometric_disable", Json{{"path", p.string()}}).ok());
  // The key was gone already; the count shows that an absent registry counts as empty and removal
  // is asked for again.
  EXPECT_EQ(provider_->removes, 2);
}

// Fault shown: keys folded to lower case made "Vault.hxv" and "vault.hxv", two files here, share one
// entry, so enrolling one silently broke the other.
TEST_F(Biometric, NamesThatDifferInCaseAreTwoVaults) {
  // The two names differ only in case, so the test needs a file system that keeps such files
  // apart.
  fs::path upper = create("Coffre");
  ASSERT_TRUE(call("biometric_enroll").ok());
  SecretBytes key_upper = open_key();
  fs::path lower = create("coffre");
  ASSERT_TRUE(call("biometric_enroll").ok());
  SecretBytes key_lower = open_key();
  EXPECT_EQ(registry().registry.vaults.size(), 2u);
  ASSERT_TRUE(call("lock_vault").ok());

  // Each path must bring back its own key; with a shared entry, the second enrolment would have
  // replaced the first.
  ASSERT_TRUE(call("biometric_unlock", Json{{"path", upper.string()}}).ok());
  EXPECT_EQ(open_key(), key_upper);
  ASSERT_TRUE(call("biometric_unlock", Json{{"path", lower.string()}}).ok());
  EXPECT_EQ(open_key(), key_lower);

  ASSERT_TRUE(call("biometric_disable", Json{{"path", lower.string()}}).ok());
  EXPECT_EQ((*call("biometric_status", Json{{"path", upper.string()}}))["enrolled"], true);
  EXPECT_EQ((*call("biometric_status", Json{{"path", lower.string()}}))["enrolled"], false);
  // The other vault's entry remains, so the shared credential must stay after this disable.
  EXPECT_EQ(provider_->keys.size(), 1u);
}

TEST(BiometricRegistryFile, UnreadableForms) {
  // Beyond broken JSON, these are refused: text after the value, a key given twice at either
  // level, an entry without a method, and a value of the wrong type. One bad entry makes the whole
  // registry unreadable instead of being skipped.
  for (const char* bad : {"", "not json", R"({"vaults":{}} x)", R"({"vaults":{},"vaults":{}})",
                          R"({"vaults":{"/a":{"challengeB64":"x"}}})", R"({"vaults":{"/a":{"method":"m","method":"m"}}})",
                          R"({"vaults":[]})", R"({"vaults":{"/a":[]}})", R"({"vaults":{"/a":{"method":1}}})",
                          R"({"vaults":{"/a":{"method":"m","nonceB64":3}}})", "[]"}) {
    EXPECT_FALSE(parse_biometric_registry(bad).has_value()) << bad;
  }
  // Unknown members are skipped at both levels whatever they hold, and a null field reads as
  // absent.
  auto ok = parse_biometric_registry(R"({"other":1,"vaults":{"/a":{"method":"m","nonceB64":null,"x":[1,1]}}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->vaults.at("/a"), (BiometricEntry{"m", std::nullopt, std::nullopt, std::nullopt}));
  // A registry without "vaults" is readable and empty, unlike the refused forms above. The
  // difference matters because an empty registry lets the shared key be deleted.
  EXPECT_TRUE(parse_biometric_registry("{}")->vaults.empty());
}

TEST(BiometricRegistryFile, WrittenForm) {
  // Two spaces of indent, an empty object kept on one line, and no newline at the end.
  EXPECT_EQ(write_biometric_registry({}), "{\n  \"vaults\": {}\n}");
  BiometricRegistry r;
  r.vaults["/v.hxv"] = {"windowsHello", "c", "n", "b"};
  EXPECT_EQ(write_biometric_registry(r),
            "{\n  \"vaults\": {\n    \"/v.hxv\": {\n      \"method\": \"windowsHello\",\n      \"challengeB64\": \"c\",\n"
            "      \"nonceB64\": \"n\",\n      \"blobB64\": \"b\"\n    }\n  }\n}");
  EXPECT_EQ(parse_biometric_registry(write_biometric_registry(r))->vaults, r.vaults);
  // Absent fields are left out of the file, not written as null.
  r.vaults["/v.hxv"] = {"windowsHello", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(write_biometric_registry(r), "{\n  \"vaults\": {\n    \"/v.hxv\": {\n      \"method\": \"windowsHello\"\n    }\n  }\n}");
}

TEST(BiometricWrapKey, IsTheDigestOfLabelChallengeAndSignature) {
  // Different fill bytes and lengths, so that swapping challenge and signature would change the
  // digest.
  std::vector<std::uint8_t> c(32, 1), s(64, 2);
  // SHA-256("halvex-zuvova/biometric/v1" || challenge || signature), computed here on its own.
  std::string input = "halvex-zuvova/biometric/v1";
  // The parts are joined without separators or lengths, the label first.
  input.append(c.begin(), c.end());
  input.append(s.begin(), s.end());
  std::vector<std::uint8_t> expected(32);
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), expected.data(), &len, EVP_sha256(), nullptr), 1);
  SecretBytes a = derive_biometric_wrap_key(c, s);
  EXPECT_EQ(std::vector<std::uint8_t>(a.span().begin(), a.span().end()), expected);
  // A single changed byte in the signature must give another wrap key, which is what ties a blob
  // to its credential.
  s[0] = 3;
  EXPECT_NE(a, derive_biometric_wrap_key(c, s));
}

}  // namespace
}  // namespace hz
