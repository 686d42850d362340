/*
 * Draws random bytes from OpenSSL, and writes and checks UUID text. random_bytes and uuid_v4 both
 * go through random_fill, so a generator failure ends the program before they return a value.
 */
#include "common/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace hz {

void random_fill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("générateur aléatoire indisponible\n", stderr);
    std::abort();
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  random_fill(v);
  return v;
}

std::string uuid_v4() {
  std::uint8_t b[16];
  random_fill(b);
  // Sets the version and variant bits: 0xab in byte 6 becomes 0x4b, 0xff in byte 8 becomes 0xbf.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Checks the shape only: either letter case passes, and the version and variant digits are not
// examined.
bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace hz
