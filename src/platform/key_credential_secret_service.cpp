// Key credentials as Ed25519 seeds in the Secret Service: the keyring holds the seed, nothing is
// written to a plain file, and signing happens in this process.
#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "common/encoding.hpp"
#include "platform/key_credential.hpp"

namespace hz {
namespace {

constexpr std::size_t kSeedSize = 32;

// Items are found again by this schema and its one attribute, "credential": open, request_create
// and remove all pass it, so a change here would leave the keys already stored out of reach. The
// null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "fr.halvex.zuvova.KeyCredential",
      SECRET_SCHEMA_NONE,
      {{"credential", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
// secret_password_free clears the text before releasing it, which plain g_free would not do for
// the seed.
struct SecretTextFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// Accepts null: a store can report failure without an error object, and the text then falls back
// to the service's name.
Error platform_error(const GError* e) {
  return Error{std::string("Windows Hello : ") + (e && e->message ? e->message : "Secret Service")};
}

// Holds the seed in memory and rebuilds the key for each signature. Ed25519 derives its nonce from
// the key and the message, which gives the determinism the interface demands.
class SeedCredential : public KeyCredential {
 public:
  explicit SeedCredential(SecretBytes seed) : seed_(std::move(seed)) {}
  Result<KeySignResult> request_sign(std::span<const std::uint8_t> data) override {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 hashes the message itself; for the same reason the
    // data goes in through one EVP_DigestSign call, with no update step.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
      return Error{"Windows Hello : clé Ed25519 illisible"};
    KeySignResult r;
    r.signature = SecretBytes(64);
    // In: the room available; out: the bytes written. An Ed25519 signature has 64.
    std::size_t len = r.signature.size();
    if (EVP_DigestSign(ctx.get(), r.signature.data(), &len, data.data(), data.size()) != 1 || len != 64)
      return Error{"Windows Hello : signature Ed25519 impossible"};
    r.status = KeyCredentialStatus::Success;
    return r;
  }

 private:
  SecretBytes seed_;
};

class SecretServiceProvider : public KeyCredentialProvider {
 public:
  bool is_supported() override {
    GError* raw = nullptr;
    std::unique_ptr<SecretService, ObjectUnref> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    GErrorPtr err(raw);
    return service && !err;
  }

  Result<KeyRetrieval> open(std::string_view name) override {
    // The view may lack the terminating NUL that the C call needs.
    std::string n(name);
    GError* raw = nullptr;
    std::unique_ptr<gchar, SecretTextFree> text(
        secret_password_lookup_sync(schema(), nullptr, &raw, "credential", n.c_str(), nullptr));
    GErrorPtr err(raw);
    if (err) return platform_error(err.get());
    KeyRetrieval r;
    // No text and no error means no such item: a status, unlike the failure above.
    if (!text) {
      r.status = KeyCredentialStatus::NotFound;
      return r;
    }
    // The 32-byte seed is stored as 44 Base64 characters. Other content is an Error, not NotFound,
    // so request_create does not store over it.
    auto seed = base64_decode(text.get());
    if (!seed || seed->size() != kSeedSize) return Error{"Windows Hello : clé du trousseau illisible"};
    SecretBytes s(*seed);
    // The decoded vector is ordinary memory, so it is wiped as soon as s has been built.
    secure_wipe(seed->data(), seed->size());
    r.status = KeyCredentialStatus::Success;
    r.credential = std::make_shared<SeedCredential>(std::move(s));
    return r;
  }

  Result<KeyRetrieval> request_create(std::string_view name) override {
    // Storing with the same attributes replaces an item, so the name is looked up first; otherwise
    // an existing key would be lost.
    auto existing = open(name);
    if (!existing) return existing.error();
    if (existing->status == KeyCredentialStatus::Success) {
      KeyRetrieval r;
      r.status = KeyCredentialStatus::CredentialAlreadyExists;
      return r;
    }
    EVP_PKEY* raw_key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &raw_key) != 1)
      return Error{"Windows Hello : création de la clé Ed25519 impossible"};
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw_key);
    SecretBytes seed(kSeedSize);
    std::size_t len = seed.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &len) != 1 || len != kSeedSize)
      return Error{"Windows Hello : création de la clé Ed25519 impossible"};
    SecretString text(base64_encode(seed.span()));
    std::string n(name);
    std::string label = "Halvex Zuvova — " + n;
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                 nullptr, &raw, "credential", n.c_str(), nullptr);
    GErrorPtr err(raw);
    // The credential is handed out only once the keyring has accepted the seed, so no signature
    // comes from a key that was not kept.
    if (!stored || err) return platform_error(err.get());
    KeyRetrieval r;
    r.status = KeyCredentialStatus::Success;
    r.credential = std::make_shared<SeedCredential>(std::move(seed));
    return r;
  }

  Status remove(std::string_view name) override {
    std::string n(name);
    GError* raw = nullptr;
    // The return value says whether anything was removed; it is ignored, so removing an absent
    // name succeeds.
    secret_password_clear_sync(schema(), nullptr, &raw, "credential", n.c_str(), nullptr);
    GErrorPtr err(raw);
    if (err) return platform_error(err.get());
    return {};
  }
};

}  // namespace

std::shared_ptr<KeyCredentialProvider> secret_service_key_provider() {
  return std::make_shared<SecretServiceProvider>();
}

}  // namespace hz
