// AES-256-GCM: what is sealed opens with the same key and nonce only, and any changed byte fails.
#include <gtest/gtest.h>

#include <vector>

#include "common/aead.hpp"
#include "common/random.hpp"

namespace hz {
namespace {

std::vector<std::uint8_t> seal(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& nonce,
                               const std::vector<std::uint8_t>& plain) {
  // aead_seal writes through a bare pointer and cannot check the room, so the buffer must hold the
  // text plus the tag.
  std::vector<std::uint8_t> out(plain.size() + kAeadTagSize);
  EXPECT_TRUE(aead_seal(key, nonce, plain, out.data()));
  return out;
}

TEST(Aead, SealedTextOpensWithItsKeyAndNonceOnly) {
  const auto key = random_bytes(32), nonce = random_bytes(12);
  // The lengths cover no text, one byte, both sides of the 16-byte AES block and many blocks.
  for (std::size_t n : {0u, 1u, 15u, 16u, 1000u}) {
    const auto plain = random_bytes(n);
    const auto sealed = seal(key, nonce, plain);
    std::vector<std::uint8_t> back(n);
    ASSERT_TRUE(aead_open(key, nonce, sealed, back)) << n;
    EXPECT_EQ(back, plain);
    EXPECT_FALSE(aead_open(random_bytes(32), nonce, sealed, back)) << "other key, " << n;
    EXPECT_FALSE(aead_open(key, random_bytes(12), sealed, back)) << "other nonce, " << n;
    // With no text the output is the 16-byte tag, so bytes 0, 7 and 14 of it are changed; with
    // 1000 bytes the steps run up to 1015, the last one.
    for (std::size_t i = 0; i < sealed.size(); i += 7) {
      auto changed = sealed;
      changed[i] ^= 0x01;
      EXPECT_FALSE(aead_open(key, nonce, changed, back)) << "byte " << i << " of " << n;
    }
  }
}

TEST(Aead, KnownAnswerOfTheStandardCipher) {
  // Test case 13 of the GCM specification: zero key, zero nonce, empty text.
  const std::vector<std::uint8_t> key(32, 0), nonce(12, 0);
  // A round trip would also pass if sealing and opening shared the same mistake; a fixed tag would
  // not.
  const auto sealed = seal(key, nonce, {});
  const std::vector<std::uint8_t> tag = {0x53, 0x0f, 0x8a, 0xfb, 0xc7, 0x45, 0x36, 0xb9,
                                         0xa9, 0x63, 0xb4, 0xf1, 0xc4, 0xcb, 0x73, 0x8b};
  EXPECT_EQ(sealed, tag);
}

TEST(Aead, WrongSizesAreRefused) {
  const auto key = random_bytes(32), nonce = random_bytes(12);
  const auto sealed = seal(key, nonce, random_bytes(8));
  // The sealed text is 8 + 16 = 24 bytes and out has that room, so each refusal comes from the one
  // wrong size in its call.
  std::vector<std::uint8_t> back(8), out(24);
  EXPECT_FALSE(aead_seal(random_bytes(16), nonce, back, out.data()));
  EXPECT_FALSE(aead_seal(key, random_bytes(8), back, out.data()));
  EXPECT_FALSE(aead_open(key, nonce, sealed, std::span<std::uint8_t>(back.data(), 7)));
  // Fifteen bytes cannot even hold a tag; subtracting the tag size from that length unchecked
  // would wrap around.
  EXPECT_FALSE(aead_open(key, nonce, std::span<const std::uint8_t>(sealed.data(), 15), std::span<std::uint8_t>()));
}

}  // namespace
}  // namespace hz
