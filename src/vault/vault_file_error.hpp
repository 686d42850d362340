#pragma once
// The error of every vault file operation, with its French text.
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace hz {

enum class VaultErrorKind {
  Io,
  BadMagic,
  UnsupportedVersion,
  Truncated,
  BadHeader,
  WrongPasswordOrCorrupt,
  Crypto,
  Serialization,
};

struct VaultError {
  VaultErrorKind kind;
  std::string detail;         // Io, BadHeader, Crypto, Serialization
  std::uint16_t version = 0;  // UnsupportedVersion
};

std::string vault_error_text(const VaultError& e);
inline std::string error_text(const VaultError& e) { return vault_error_text(e); }
inline Error to_error(const VaultError& e) { return make_error(vault_error_text(e)); }

template <class T>
using VaultResult = Result<T, VaultError>;

}  // namespace hz
