// Fuzz target for the vault file header, the first bytes read from a file: any image gives a header
// or an error, never a crash; an accepted header is written and read back unchanged, and its
// base64 fields decode only when they are canonical.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/encoding.hpp"
#include "vault/vault_file.hpp"

namespace {

bool same(const hz::VaultHeader& a, const hz::VaultHeader& b) {
  return a.kdf.algo == b.kdf.algo && a.kdf.m_cost_kib == b.kdf.m_cost_kib && a.kdf.t_cost == b.kdf.t_cost &&
         a.kdf.p_cost == b.kdf.p_cost && a.kdf.salt_b64 == b.kdf.salt_b64 && a.cipher == b.cipher &&
         a.nonce_b64 == b.nonce_b64;
}

void check_base64(const std::string& text) {
  auto bytes = hz::base64_decode(text);
  if (bytes && hz::base64_encode(*bytes) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole image: magic, version and length checks, then the header.
  (void)hz::read_vault_image_header(std::span<const std::uint8_t>(data, size));
  // The header text alone.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto h = hz::parse_vault_header(text);
  if (!h.ok()) {
    if (h.message().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::string written = hz::write_vault_header(*h);
  const auto again = hz::parse_vault_header(written);
  if (!again.ok() || !same(*again, *h)) std::abort();
  if (hz::write_vault_header(*again) != written) std::abort();
  check_base64(h->kdf.salt_b64);
  check_base64(h->nonce_b64);
  return 0;
}
