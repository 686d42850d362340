#pragma once
// Errors are values: a failed step carries the French text the user will read.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hz {

struct Error {
  std::string message;
};

// "<context> : <lower>" — how a message that wraps a lower-level failure reads.
Error wrap(std::string_view context, const Error& lower);
// A name inside a message: «name».
std::string guillemets(std::string_view name);

// The text of an error, for results whose error is not a plain Error; a module with its own error
// kinds provides an overload beside them (found by argument-dependent look-up).
inline const std::string& error_text(const Error& e) { return e.message; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // Default: a failure with no text (asio needs completion values to be default-constructible).
  Result() : v_(std::in_place_index<1>, E{}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(v_); }
  decltype(auto) message() const { return error_text(error()); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : err_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return err_; }
  decltype(auto) message() const { return error_text(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace hz

// Propagates the error of an expression returning Result<...>.
#define HZ_TRY(expr)                                  \
  do {                                                \
    auto&& hz_try_r_ = (expr);                        \
    if (!hz_try_r_.ok()) return hz_try_r_.error();    \
  } while (0)
