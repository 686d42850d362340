/*
 * Plays the platform's key store for the quick-unlock tests, with one secret in memory per
 * credential name. Opening or creating a name yields a credential that holds its own copy of the
 * secret and signs with HMAC-SHA-256, so equal data gives equal signatures. Those three calls look
 * first at the outright failure, then at their forced status, and only then at the stored keys. A
 * credential also refers back to the provider for scripting, counting and locking, so the provider
 * must outlive it.
 */
#pragma once
// A key-credential provider driven by the test: keys are HMAC secrets in memory (deterministic
// signatures), and every answer can be scripted.
#include <openssl/hmac.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/random.hpp"
#include "platform/key_credential.hpp"

namespace hz::test {

class ScriptedProvider : public KeyCredentialProvider {
 public:
  bool supported = true;
  std::optional<KeyCredentialStatus> open_status;    // forced answer of open
  std::optional<KeyCredentialStatus> create_status;  // forced answer of request_create
  std::optional<KeyCredentialStatus> sign_status;    // forced answer of signing (the "prompt")
  std::optional<std::string> fail_outright;          // every call fails with this text
  int opens = 0, creates = 0, signs = 0, removes = 0;
  std::map<std::string, std::string> keys;

  bool is_supported() override { return supported; }

  Result<KeyRetrieval> open(std::string_view name) override {
    std::lock_guard lk(m_);
    // Counted before the scripted answers are looked at, so refused calls show in the counters as
    // well.
    ++opens;
    if (fail_outright) return Error{*fail_outright};
    KeyRetrieval r;
    if (open_status) r.status = *open_status;
    else if (auto it = keys.find(std::string(name)); it != keys.end()) r = found(it->second);
    else r.status = KeyCredentialStatus::NotFound;
    return r;
  }
  Result<KeyRetrieval> request_create(std::string_view name) override {
    std::lock_guard lk(m_);
    ++creates;
    if (fail_outright) return Error{*fail_outright};
    KeyRetrieval r;
    if (create_status) r.status = *create_status;
    else if (keys.contains(std::string(name))) r.status = KeyCredentialStatus::CredentialAlreadyExists;
    else r = found(keys[std::string(name)] = uuid_v4());
    return r;
  }
  Status remove(std::string_view name) override {
    std::lock_guard lk(m_);
    ++removes;
    // Removing an unknown name succeeds and is still counted, which lets a test see repeated
    // removals.
    keys.erase(std::string(name));
    return {};
  }

 private:
  class Key : public KeyCredential {
   public:
    Key(ScriptedProvider& p, std::string secret) : p_(p), secret_(std::move(secret)) {}
    Result<KeySignResult> request_sign(std::span<const std::uint8_t> data) override {
      std::lock_guard lk(p_.m_);
      ++p_.signs;
      if (p_.fail_outright) return Error{*p_.fail_outright};
      KeySignResult r;
      if (p_.sign_status) {
        r.status = *p_.sign_status;
        return r;
      }
      // 32 bytes is the size of an HMAC-SHA-256 result.
      r.signature = SecretBytes(32);
      unsigned int len = 32;
      HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), data.data(), data.size(),
           r.signature.data(), &len);
      r.status = KeyCredentialStatus::Success;
      return r;
    }

   private:
    ScriptedProvider& p_;
    std::string secret_;
  };
  KeyRetrieval found(const std::string& secret) {
    KeyRetrieval r;
    r.status = KeyCredentialStatus::Success;
    r.credential = std::make_shared<Key>(*this, secret);
    return r;
  }
  std::recursive_mutex m_;
};

}  // namespace hz::test
