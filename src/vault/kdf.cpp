#include "vault/kdf.hpp"

#include <argon2.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace hz {
namespace {

// A header is outside input (a damaged file, a server's copy): costs beyond these would let it
// allocate terabytes or run for days before anything can be checked.
constexpr std::uint32_t kMaxMemoryKib = 1u << 20;  // 1 GiB
constexpr std::uint32_t kMaxPasses = 64;
constexpr std::uint32_t kMaxLanes = 64;
// Each ceiling alone still lets memory and passes multiply (1 GiB x 64 passes is minutes of work):
// the work itself is bounded at eight times that of a new file (64 MiB x 3 passes).
constexpr std::uint64_t kMaxWorkKibPasses = 8ull * 65536 * 3;

std::uint64_t half_physical_memory_kib() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kMaxMemoryKib;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 1024 / 2;
}

VaultError crypto(std::string text) { return VaultError{VaultErrorKind::Crypto, std::move(text)}; }

// Same rules and wording as the Argon2id parameters check, then our own ceilings.
VaultResult<void> check_costs(const KdfHeader& k, std::size_t salt_size) {
  if (k.m_cost_kib < 8) return crypto("memory cost is too small");
  if (k.t_cost < 1) return crypto("time cost is too small");
  if (k.p_cost < 1) return crypto("not enough threads");
  if (k.p_cost > ARGON2_MAX_LANES) return crypto("too many threads");
  if (k.m_cost_kib < 8ull * k.p_cost) return crypto("memory cost is too small");
  if (salt_size < ARGON2_MIN_SALT_LENGTH) return crypto("salt is too short");
  if (k.m_cost_kib > kMaxMemoryKib || k.m_cost_kib > half_physical_memory_kib())
    return crypto("memory cost is too large");
  if (k.t_cost > kMaxPasses) return crypto("time cost is too large");
  if (std::uint64_t(k.m_cost_kib) * k.t_cost > kMaxWorkKibPasses) return crypto("memory cost times time cost is too large");
  if (k.p_cost > kMaxLanes) return crypto("too many threads");
  return {};
}

std::string argon2_text(int code) {
  switch (code) {
    case ARGON2_MEMORY_TOO_LITTLE: return "memory cost is too small";
    case ARGON2_TIME_TOO_SMALL: return "time cost is too small";
    case ARGON2_LANES_TOO_FEW: return "not enough threads";
    case ARGON2_LANES_TOO_MANY: return "too many threads";
    case ARGON2_SALT_TOO_SHORT: return "salt is too short";
    case ARGON2_MEMORY_ALLOCATION_ERROR: return "memory allocation failed";
    default: return argon2_error_message(code);
  }
}

}  // namespace

KdfHeader new_kdf_header() {
  KdfHeader k;
  std::uint8_t salt[kVaultSaltSize];
  random_fill(salt);
  k.salt_b64 = base64_encode(std::span<const std::uint8_t>(salt, sizeof salt));
  return k;
}

VaultResult<SecretBytes> derive_vault_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                          const KdfHeader& kdf) {
  if (auto c = check_costs(kdf, salt.size()); !c) return c.error();
  SecretBytes key(kVaultKeySize);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  // Read only: ARGON2_FLAG_CLEAR_PASSWORD is not set.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = kdf.t_cost;
  ctx.m_cost = kdf.m_cost_kib;
  ctx.lanes = kdf.p_cost;
  ctx.threads = std::min(kdf.p_cost, cores);  // the thread count does not change the key
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    key.wipe();
    return crypto(argon2_text(rc));
  }
  return key;
}

VaultResult<SecretBytes> derive_vault_key(std::string_view password, std::span<const std::uint8_t> salt,
                                          const KdfHeader& kdf) {
  return derive_vault_key(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), salt, kdf);
}

}  // namespace hz
