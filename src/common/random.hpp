#pragma once
// Secure random bytes from OpenSSL and version-4 UUID texts.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hz {

// Fills with cryptographically secure bytes; aborts if the generator fails (nothing safe to fall back on).
void random_fill(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t n);
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string uuid_v4();
bool is_uuid(std::string_view text);

}  // namespace hz
