#pragma once
// A named signing key that the platform keeps for the user (the flow of Windows Hello's key
// credentials). Signatures must be deterministic: the same data always gives the same signature.
// Calls may block (a keyring prompt): run them on the blocking pool.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

enum class KeyCredentialStatus : std::int32_t {
  Success = 0,
  UnknownError = 1,
  NotFound = 2,
  UserCanceled = 3,
  UserPrefersPassword = 4,
  CredentialAlreadyExists = 5,
  SecurityDeviceLocked = 6,
};

struct KeySignResult {
  KeyCredentialStatus status = KeyCredentialStatus::UnknownError;
  SecretBytes signature;
};

class KeyCredential {
 public:
  virtual ~KeyCredential() = default;
  // An Error only when the platform call fails outright; a refusal is a status.
  virtual Result<KeySignResult> request_sign(std::span<const std::uint8_t> data) = 0;
};

struct KeyRetrieval {
  KeyCredentialStatus status = KeyCredentialStatus::UnknownError;
  std::shared_ptr<KeyCredential> credential;  // set when status is Success
};

class KeyCredentialProvider {
 public:
  virtual ~KeyCredentialProvider() = default;
  virtual bool is_supported() = 0;
  virtual Result<KeyRetrieval> open(std::string_view name) = 0;
  // Creates a new key; CredentialAlreadyExists when one of that name exists.
  virtual Result<KeyRetrieval> request_create(std::string_view name) = 0;
  virtual Status remove(std::string_view name) = 0;
};

// Ed25519 keys kept in the desktop's Secret Service (libsecret); supported when a Secret Service answers.
std::shared_ptr<KeyCredentialProvider> secret_service_key_provider();

}  // namespace hz
