#pragma once
// A lock-guarded value that remembers a holder that failed mid-way (poisoning).
#include <exception>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace hz {

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lk_(g.m_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = default;
    ~Lock() {
      if (lk_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    void mark_poisoned() { g_->poisoned_ = true; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  // Empty when poisoned: the caller answers its "état interne corrompu"-style text.
  std::optional<Lock> lock() {
    Lock l(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(l));
  }
  // For clean-up that must run even after a holder failed (closing every session on lock).
  Lock lock_ignoring_poison() { return Lock(*this); }
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex m_;
  T value_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace hz
