#pragma once
// A table of open sessions: session id -> a handle on the session (a command sender, or a shared
// session object). The lock is held for one map operation; a replaced or removed handle is
// released after it, so a handle whose release ends a session never runs under the table's lock.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hz {

template <class Handle>
class SessionTable {
 public:
  // Replaces (and releases) an entry already stored under the id.
  void insert(const std::string& id, Handle handle) {
    Handle old{};
    std::lock_guard l(m_);
    auto& slot = map_[id];
    std::swap(old, slot);
    slot = std::move(handle);
  }

  // An unknown id is no error.
  void remove(const std::string& id) {
    Handle old{};
    std::lock_guard l(m_);
    auto it = map_.find(id);
    if (it == map_.end()) return;
    old = std::move(it->second);
    map_.erase(it);
  }

  std::optional<Handle> find(const std::string& id) const {
    std::lock_guard l(m_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Takes every entry out, leaving the table empty.
  std::vector<Handle> drain() {
    std::vector<Handle> out;
    std::lock_guard l(m_);
    out.reserve(map_.size());
    for (auto& [id, handle] : map_) out.push_back(std::move(handle));
    map_.clear();
    return out;
  }

  std::size_t size() const {
    std::lock_guard l(m_);
    return map_.size();
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, Handle> map_;
};

}  // namespace hz
