#pragma once
// The records of the sync server's vault and login routes. Replies are read strictly: a top-level
// object, each listed key at most once and of its type, unknown keys ignored, nothing after the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace hz {

struct VaultBlob {
  std::string data;  // base64 of a whole vault file
  std::uint64_t version = 0;
};

std::optional<SecretString> read_login_response(std::string_view body);  // the token
std::optional<VaultBlob> read_vault_blob(std::string_view body);
std::optional<std::uint64_t> read_put_response(std::string_view body);  // the stored version

// {"username","password","client":"desktop"}; the caller trims the user name.
SecretString write_login_request(std::string_view username, std::string_view password);
// {"baseVersion","data"}.
std::string write_put_request(std::uint64_t base_version, std::string_view data_b64);

}  // namespace hz
