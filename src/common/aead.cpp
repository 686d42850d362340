/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP calls. Both directions check
 * sizes, set up a fresh context, stream the data in slices and finish with the tag, so no state
 * outlives a call. Each early return frees the context through its owning pointer.
 */
#include "common/aead.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace hz {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes int lengths: large contents go through in slices.
constexpr std::size_t kSlice = std::size_t(1) << 30;

bool sizes_fit(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  return key.size() == kAeadKeySize && nonce.size() == kAeadNonceSize;
}

}  // namespace

bool aead_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> plain, std::uint8_t* out) {
  if (!sizes_fit(key, nonce)) return false;
  CipherCtx c(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, since the nonce is read at the length already set.
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAeadNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return false;
  std::size_t done = 0;
  // GCM output is as long as its input, so one offset serves both buffers. A text of 2.5 GiB goes
  // through as 1, 1 and 0.5 GiB; an empty one skips the loop.
  while (done < plain.size()) {
    const std::size_t n = std::min(kSlice, plain.size() - done);
    if (EVP_EncryptUpdate(c.get(), out + done, &len, plain.data() + done, static_cast<int>(n)) != 1) return false;
    done += static_cast<std::size_t>(len);
  }
  std::uint8_t scratch[16];  // GCM's final step writes nothing
  if (EVP_EncryptFinal_ex(c.get(), scratch, &len) != 1) return false;
  // The tag exists only after the final step.
  return EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagSize), out + plain.size()) == 1;
}

bool aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plain) {
  // The length test must come before the subtraction below, which would wrap around for fewer than
  // 16 bytes. Exactly 16 bytes is an empty text whose tag is still checked.
  if (!sizes_fit(key, nonce) || sealed.size() < kAeadTagSize) return false;
  const std::size_t n = sealed.size() - kAeadTagSize;
  if (plain.size() != n) return false;
  CipherCtx c(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAeadNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return false;
  std::size_t done = 0;
  while (done < n) {
    const std::size_t k = std::min(kSlice, n - done);
    if (EVP_DecryptUpdate(c.get(), plain.data() + done, &len, sealed.data() + done, static_cast<int>(k)) != 1)
      return false;
    done += static_cast<std::size_t>(len);
  }
  // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
  std::uint8_t tag[kAeadTagSize];
  std::copy_n(sealed.data() + n, kAeadTagSize, tag);
  std::uint8_t scratch[16];
  // The expected tag must be set before the final step, which compares it. Plain has been written
  // by then, so only a true result vouches for it.
  return EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagSize), tag) == 1 &&
         EVP_DecryptFinal_ex(c.get(), scratch, &len) == 1;
}

}  // namespace hz
