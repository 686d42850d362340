#pragma once
// Buffers for key material and passwords: wiped when dropped or reassigned, kept in memory that core
// dumps leave out. Read them through view()/data(); a std::string copy would be ordinary memory again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hz {

void secure_wipe(void* data, std::size_t size);

// Marks the process non-dumpable: no core file, and this user's other programs can neither trace it
// nor read its memory. The first thing main does.
void forbid_process_dumps();

// Storage of the secret buffers: pages marked MADV_DONTDUMP, wiped when given back.
void* allocate_secret(std::size_t size);
void free_secret(void* p, std::size_t size) noexcept;

template <class T>
struct SecretAllocator {
  using value_type = T;
  SecretAllocator() = default;
  template <class U>
  SecretAllocator(const SecretAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_secret(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_secret(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SecretAllocator<U>&) const noexcept {
    return true;
  }
};

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : data_(n) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& o) : data_(o.data_) {}
  SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)) { o.data_.clear(); }
  SecretBytes& operator=(const SecretBytes& o);
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return data_.data(); }
  const std::uint8_t* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  std::span<std::uint8_t> span() { return data_; }
  std::span<const std::uint8_t> span() const { return data_; }
  void wipe();
  bool operator==(const SecretBytes& o) const = default;

 private:
  std::vector<std::uint8_t, SecretAllocator<std::uint8_t>> data_;
};

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) { assign(s); }
  explicit SecretString(const char* s) { assign(s); }
  explicit SecretString(std::string&& s) {
    assign(s);
    s.resize(s.capacity());
    secure_wipe(s.data(), s.size());
    s.clear();
  }
  SecretString(const SecretString& o) { assign(o.view()); }
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(const SecretString& o);
  SecretString& operator=(SecretString&& o) noexcept;
  ~SecretString() { wipe(); }

  std::string_view str() const { return s_; }
  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  // Grows in secret storage; a buffer given up on the way is wiped.
  void append(std::string_view more) {
    s_.reserve(std::max<std::size_t>(s_.size() + more.size(), 16));
    s_.append(more.data(), more.size());
  }
  void wipe();
  bool operator==(const SecretString& o) const = default;

 private:
  // Never in the string's own small buffer, which lives wherever the object does.
  void assign(std::string_view s);
  std::basic_string<char, std::char_traits<char>, SecretAllocator<char>> s_;
};

}  // namespace hz
