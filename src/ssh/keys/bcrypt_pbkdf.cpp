#include "ssh/keys/bcrypt_pbkdf.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/secret.hpp"
#include "ssh/keys/blowfish_pi.hpp"

namespace hz {

namespace {

struct Blowfish {
  std::uint32_t p[18];
  std::uint32_t s[4][256];

  Blowfish() {
    std::memcpy(p, kBlowfishPi.data(), sizeof p);
    std::memcpy(s, kBlowfishPi.data() + 18, sizeof s);
  }
  ~Blowfish() { secure_wipe(this, sizeof *this); }

  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encipher(std::uint32_t& xl, std::uint32_t& xr) const {
    std::uint32_t l = xl ^ p[0], r = xr;
    // Unrolled: this is where bcrypt spends its time.
#define HZ_BF_ROUND(i)          \
  r ^= f(l) ^ p[i];             \
  l ^= f(r) ^ p[i + 1];
    HZ_BF_ROUND(1) HZ_BF_ROUND(3) HZ_BF_ROUND(5) HZ_BF_ROUND(7)
    HZ_BF_ROUND(9) HZ_BF_ROUND(11) HZ_BF_ROUND(13) HZ_BF_ROUND(15)
#undef HZ_BF_ROUND
    xl = r ^ p[17];
    xr = l;
  }
};

// The next four bytes of data, big-endian, wrapping around at its end.
std::uint32_t stream_word(std::span<const std::uint8_t> data, std::size_t& j) {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    if (j >= data.size()) j = 0;
    w = (w << 8) | data[j++];
  }
  return w;
}

// The expensive key schedule; with data empty this is the "expand0" form.
void expand(Blowfish& bf, std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
  std::size_t j = 0;
  for (auto& w : bf.p) w ^= stream_word(key, j);
  j = 0;
  std::uint32_t l = 0, r = 0;
  auto next = [&](std::uint32_t& a, std::uint32_t& b) {
    if (!data.empty()) {
      l ^= stream_word(data, j);
      r ^= stream_word(data, j);
    }
    bf.encipher(l, r);
    a = l;
    b = r;
  };
  for (int i = 0; i < 18; i += 2) next(bf.p[i], bf.p[i + 1]);
  for (auto& box : bf.s)
    for (int k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
}

constexpr std::size_t kHashSize = 32;

void bcrypt_hash(const std::uint8_t (&pass)[SHA512_DIGEST_LENGTH], const std::uint8_t (&salt)[SHA512_DIGEST_LENGTH],
                 std::uint8_t (&out)[kHashSize]) {
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  Blowfish bf;
  expand(bf, salt, pass);
  for (int i = 0; i < 64; ++i) {
    expand(bf, {}, salt);
    expand(bf, {}, pass);
  }
  std::uint32_t cdata[8];
  std::size_t j = 0;
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(kMagic), kHashSize);
  for (auto& w : cdata) w = stream_word(magic, j);
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 8; b += 2) bf.encipher(cdata[b], cdata[b + 1]);
  for (int i = 0; i < 8; ++i) {
    out[4 * i + 3] = static_cast<std::uint8_t>(cdata[i] >> 24);
    out[4 * i + 2] = static_cast<std::uint8_t>(cdata[i] >> 16);
    out[4 * i + 1] = static_cast<std::uint8_t>(cdata[i] >> 8);
    out[4 * i + 0] = static_cast<std::uint8_t>(cdata[i]);
  }
  secure_wipe(cdata, sizeof cdata);
}

}  // namespace

bool bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out) {
  if (rounds == 0 || out.empty() || out.size() > kHashSize * kHashSize) return false;
  const std::size_t stride = (out.size() + kHashSize - 1) / kHashSize;
  std::size_t amount = (out.size() + stride - 1) / stride;

  std::uint8_t sha_pass[SHA512_DIGEST_LENGTH], sha_salt[SHA512_DIGEST_LENGTH];
  std::uint8_t tmp[kHashSize], acc[kHashSize];
  SHA512(passphrase.data(), passphrase.size(), sha_pass);

  std::vector<std::uint8_t> count_salt(salt.begin(), salt.end());
  count_salt.resize(salt.size() + 4);
  std::size_t left = out.size();
  for (std::uint32_t count = 1; left > 0; ++count) {
    for (int i = 0; i < 4; ++i) count_salt[salt.size() + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    SHA512(count_salt.data(), count_salt.size(), sha_salt);
    bcrypt_hash(sha_pass, sha_salt, tmp);
    std::memcpy(acc, tmp, sizeof acc);
    for (std::uint32_t r = 1; r < rounds; ++r) {
      SHA512(tmp, sizeof tmp, sha_salt);
      bcrypt_hash(sha_pass, sha_salt, tmp);
      for (std::size_t i = 0; i < kHashSize; ++i) acc[i] ^= tmp[i];
    }
    // The bytes of this block go to every stride-th place of the key.
    amount = std::min(amount, left);
    std::size_t i = 0;
    for (; i < amount; ++i) {
      const std::size_t dest = i * stride + (count - 1);
      if (dest >= out.size()) break;
      out[dest] = acc[i];
    }
    left -= i;
  }
  secure_wipe(sha_pass, sizeof sha_pass);
  secure_wipe(sha_salt, sizeof sha_salt);
  secure_wipe(tmp, sizeof tmp);
  secure_wipe(acc, sizeof acc);
  return true;
}

}  // namespace hz
