#include "common/secret.hpp"

#include <openssl/crypto.h>

namespace hz {

void secure_wipe(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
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

void SecretString::wipe() {
  // Wipe the whole capacity: a shorter string may have left bytes behind it.
  s_.resize(s_.capacity());
  secure_wipe(s_.data(), s_.size());
  s_.clear();
}
SecretString& SecretString::operator=(const SecretString& o) {
  if (this != &o) {
    wipe();
    s_ = o.s_;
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
