#pragma once
// The error of every vault file operation, with its French text.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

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
inline Error to_error(const VaultError& e) { return make_error(vault_error_text(e)); }

template <class T>
class [[nodiscard]] VaultResult {
 public:
  VaultResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  VaultResult(VaultError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const VaultError& error() const { return std::get<1>(v_); }
  std::string message() const { return vault_error_text(error()); }

 private:
  std::variant<T, VaultError> v_;
};

template <>
class [[nodiscard]] VaultResult<void> {
 public:
  VaultResult() = default;
  VaultResult(VaultError error) : err_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const VaultError& error() const { return err_; }
  std::string message() const { return vault_error_text(err_); }

 private:
  VaultError err_{VaultErrorKind::Io, {}, 0};
  bool failed_ = false;
};

}  // namespace hz
