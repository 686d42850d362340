#include "common/secret.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <new>

namespace hz {
namespace {

// Small buffers come from 64 KiB chunks cut in slots of one power of two (16 B to 4 KiB); larger ones
// get pages of their own. Chunks are never unmapped: freed slots are wiped and reused.
constexpr std::size_t kMinSlot = 16;
constexpr std::size_t kMaxSlot = 4096;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kClasses = 9;  // 16, 32, ..., 4096

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* map_out_of_dumps(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, size, MADV_DONTDUMP);
  return p;
}

std::size_t class_of(std::size_t size) {
  const std::size_t slot = std::bit_ceil(std::max(size, kMinSlot));
  return static_cast<std::size_t>(std::countr_zero(slot) - std::countr_zero(kMinSlot));
}

class Pool {
 public:
  void* take(std::size_t size) {
    const std::size_t c = class_of(size);
    const std::size_t slot = kMinSlot << c;
    std::lock_guard lk(m_);
    auto& free = free_[c];
    if (free.empty()) {
      auto* chunk = static_cast<char*>(map_out_of_dumps(kChunk));
      free.reserve(free.size() + kChunk / slot);
      for (std::size_t off = kChunk; off >= slot; off -= slot) free.push_back(chunk + off - slot);
    }
    void* p = free.back();
    free.pop_back();
    return p;
  }
  void give(void* p, std::size_t size) noexcept {
    const std::size_t c = class_of(size);
    OPENSSL_cleanse(p, kMinSlot << c);
    std::lock_guard lk(m_);
    try {
      free_[c].push_back(p);
    } catch (...) {
      // The slot stays wiped and unused.
    }
  }

 private:
  std::mutex m_;
  std::array<std::vector<void*>, kClasses> free_;
};

// Never destroyed: secrets held by static objects are given back after every destructor may have run.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

std::size_t whole_pages(std::size_t size) { return (size + page_size() - 1) / page_size() * page_size(); }

}  // namespace

void secure_wipe(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

void forbid_process_dumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void* allocate_secret(std::size_t size) {
  if (size == 0) size = 1;
  if (size <= kMaxSlot) return pool().take(size);
  return map_out_of_dumps(whole_pages(size));
}

void free_secret(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (size == 0) size = 1;
  if (size <= kMaxSlot) return pool().give(p, size);
  OPENSSL_cleanse(p, size);
  ::munmap(p, whole_pages(size));
}

void SecretBytes::wipe() {
  secure_wipe(data_.data(), data_.size());
  data_.clear();
}
SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
  if (this != &o) {
    wipe();
    data_ = o.data_;
  }
  return *this;
}
SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    wipe();
    data_ = std::move(o.data_);
    o.data_.clear();
  }
  return *this;
}

void SecretString::assign(std::string_view s) {
  // More than the small-string capacity, so the text lands in secret storage.
  s_.reserve(std::max<std::size_t>(s.size(), 16));
  s_.assign(s.data(), s.size());
}

void SecretString::wipe() {
  // Wipe the whole capacity: a shorter string may have left bytes behind it.
  s_.resize(s_.capacity());
  secure_wipe(s_.data(), s_.size());
  s_.clear();
}
SecretString& SecretString::operator=(const SecretString& o) {
  if (this != &o) {
    wipe();
    assign(o.view());
  }
  return *this;
}
SecretString& SecretString::operator=(SecretString&& o) noexcept {
  if (this != &o) {
    wipe();
    s_ = std::move(o.s_);
    o.wipe();
  }
  return *this;
}

}  // namespace hz
