/*
 * Builds the key model from raw key material and prints its public half. Each make function
 * validates its input, checks the public part against the private one, then serialises the values
 * twice through SshWireWriter: once as the public blob, once as the private fields. The reader of
 * OpenSSH fields parses in file order and hands over to those functions, so keys read from a file
 * pass the same checks.
 */
#include "ssh/keys/private_key.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/encoding.hpp"
#include "ssh/keys/ssh_wire.hpp"

namespace hz {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

BnPtr to_bn(std::span<const std::uint8_t> magnitude) {
  return BnPtr(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
}

Error inconsistent() { return make_error("clé incohérente (parties publique et privée différentes)"); }

// field_bytes is the size of one coordinate, rounded up to whole bytes: 521 bits need 66.
struct CurveInfo {
  std::string_view name;
  int nid;
  std::size_t field_bytes;
};
constexpr std::array<CurveInfo, 3> kCurves = {{{"nistp256", NID_X9_62_prime256v1, 32},
                                               {"nistp384", NID_secp384r1, 48},
                                               {"nistp521", NID_secp521r1, 66}}};

}  // namespace

std::string public_key_line(const SshPrivateKey& key) {
  std::string line = key.algorithm + " " + base64_encode(std::span<const std::uint8_t>(key.public_blob));
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

std::string ssh_fingerprint_of_blob(std::span<const std::uint8_t> blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(blob.data(), blob.size(), digest);
  // The 32 digest bytes make 44 base64 characters, the last one '='; dropping it leaves 43.
  std::string b64 = base64_encode(std::span<const std::uint8_t>(digest, sizeof digest));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::string public_key_fingerprint(const SshPrivateKey& key) { return ssh_fingerprint_of_blob(key.public_blob); }

Result<SshPrivateKey> make_ed25519_key(std::span<const std::uint8_t> seed,
                                       std::optional<std::span<const std::uint8_t>> expected_public) {
  if (seed.size() != 32) return make_error("clé Ed25519 invalide");
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::array<std::uint8_t, 32> pk{};
  std::size_t pk_len = pk.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pk.data(), &pk_len) != 1 || pk_len != 32)
    return make_error("clé Ed25519 invalide");
  // The four-iterator form treats a different length as a mismatch instead of reading past the
  // shorter range.
  if (expected_public && !std::equal(pk.begin(), pk.end(), expected_public->begin(), expected_public->end()))
    return inconsistent();
  SshPrivateKey key;
  key.algorithm = "ssh-ed25519";
  SshWireWriter pub(64);
  pub.string(key.algorithm);
  pub.string(pk);
  key.public_blob = pub.take_public();
  SshWireWriter priv(128);
  priv.string(pk);
  // The 64-byte string seed||pk is written by hand as a length and two raw parts, which spares a
  // joined copy of the secret.
  priv.u32(64);
  priv.raw(seed);
  priv.raw(pk);
  key.private_fields = priv.take_secret();
  return key;
}

// Agreement is tested by multiplication: n must equal p times q. The limit of 2048 bytes allows
// moduli up to 16384 bits and is applied before any big-number work.
Result<SshPrivateKey> make_rsa_key(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                                   std::span<const std::uint8_t> d, std::span<const std::uint8_t> iqmp,
                                   std::span<const std::uint8_t> p, std::span<const std::uint8_t> q) {
  if (n.empty() || e.empty() || d.empty() || iqmp.empty() || p.empty() || q.empty() || n.size() > 2048)
    return make_error("clé RSA invalide");
  auto bn_n = to_bn(n), bn_p = to_bn(p), bn_q = to_bn(q);
  BnPtr product(BN_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!bn_n || !bn_p || !bn_q || !product || !ctx || BN_mul(product.get(), bn_p.get(), bn_q.get(), ctx.get()) != 1)
    return make_error("clé RSA invalide");
  if (BN_cmp(product.get(), bn_n.get()) != 0) return inconsistent();
  SshPrivateKey key;
  key.algorithm = "ssh-rsa";
  SshWireWriter pub(n.size() + e.size() + 64);
  pub.string(key.algorithm);
  // The public blob has e before n, while the private fields below start with n. Both orders are
  // fixed by the SSH formats.
  pub.mpint(e);
  pub.mpint(n);
  key.public_blob = pub.take_public();
  SshWireWriter priv(n.size() * 4 + 128);
  for (auto part : {n, e, d, iqmp, p, q}) priv.mpint(part);
  key.private_fields = priv.take_secret();
  return key;
}

// The public point is computed as d times the curve's generator; expected_point serves only for
// comparison. d may be shorter than the field, as its leading zeros can be missing.
Result<SshPrivateKey> make_ecdsa_key(std::string_view curve, std::span<const std::uint8_t> d,
                                     std::optional<std::span<const std::uint8_t>> expected_point) {
  const CurveInfo* info = nullptr;
  for (const auto& c : kCurves)
    if (c.name == curve) info = &c;
  if (!info) return make_error("courbe ECDSA non prise en charge : " + std::string(curve));
  if (d.empty() || d.size() > info->field_bytes) return make_error("clé ECDSA invalide");
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(info->nid));
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  auto scalar = to_bn(d);
  if (!group || !ctx || !scalar) return make_error("clé ECDSA invalide");
  // A valid scalar lies between 1 and the group order minus 1; zero would give the point at
  // infinity, which has no X and Y to encode.
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
    return make_error("clé ECDSA invalide");
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1)
    return make_error("clé ECDSA invalide");
  // Uncompressed form: one tag byte, then X and Y in full width, so 65 bytes for nistp256, 97 for
  // nistp384 and 133 for nistp521.
  std::vector<std::uint8_t> q(1 + 2 * info->field_bytes);
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, q.data(), q.size(), ctx.get()) !=
      q.size())
    return make_error("clé ECDSA invalide");
  if (expected_point && !std::equal(q.begin(), q.end(), expected_point->begin(), expected_point->end()))
    return inconsistent();
  SshPrivateKey key;
  key.algorithm = "ecdsa-sha2-" + std::string(curve);
  SshWireWriter pub(q.size() + 64);
  pub.string(key.algorithm);
  pub.string(curve);
  pub.string(q);
  key.public_blob = pub.take_public();
  SshWireWriter priv(q.size() + d.size() + 64);
  priv.string(curve);
  priv.string(q);
  priv.mpint(d);
  key.private_fields = priv.take_secret();
  return key;
}

// Consumes the private fields in file order and, on success, leaves the reader at the comment. The
// fields of a type are read first and r.ok() is tested once after them.
Result<SshPrivateKey> read_openssh_key_fields(std::string_view algorithm, SshWireReader& r) {
  if (algorithm == "ssh-ed25519") {
    const auto pk = r.string();
    const auto sk = r.string();
    // The second half of sk repeats pk. The sizes are tested first, as sk.begin() + 32 depends on
    // them.
    if (!r.ok() || pk.size() != 32 || sk.size() != 64 || !std::equal(pk.begin(), pk.end(), sk.begin() + 32))
      return make_error("clé Ed25519 invalide");
    return make_ed25519_key(sk.first(32), pk);
  }
  if (algorithm == "ssh-rsa") {
    // Declarators are evaluated left to right, so the order here is the order in the file.
    const auto n = r.mpint(), e = r.mpint(), d = r.mpint(), iqmp = r.mpint(), p = r.mpint(), q = r.mpint();
    if (!r.ok()) return make_error("clé RSA invalide");
    return make_rsa_key(n, e, d, iqmp, p, q);
  }
  if (algorithm.starts_with("ecdsa-sha2-")) {
    const auto curve = r.text();
    const auto q = r.string();
    const auto d = r.mpint();
    // "ecdsa-sha2-" has 11 characters; what follows, such as nistp256, must equal the curve name
    // stored in the fields.
    if (!r.ok() || algorithm.substr(11) != curve) return make_error("clé ECDSA invalide");
    return make_ecdsa_key(curve, d, q);
  }
  return make_error("type de clé non pris en charge : " + std::string(algorithm));
}

}  // namespace hz
