/*
 * Turns PEM text into the SSH key model, with OpenSSL doing the parsing and decryption. Reading
 * makes two passes over the same text: the first walks the PEM blocks and refuses an encrypted
 * PKCS#8 key whose derivation parameters exceed the ceilings, the second lets OpenSSL decode the
 * key. The resulting EVP_PKEY is then taken apart into raw magnitudes, from which the make
 * functions build the model. The order matters, since the second pass runs the derivation with the
 * parameters the key carries.
 */
#include "ssh/keys/pem_key_reader.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "ssh/keys/key_work_limits.hpp"

namespace hz {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL asks this for the passphrase: the one given, or a refusal. Never a prompt.
int give_passphrase(char* buf, int size, int, void* user) {
  const auto* pass = static_cast<const SecretString*>(user);
  // OpenSSL takes a negative result as failure. A passphrase longer than its buffer is refused
  // instead of cut, since a shortened one would derive a different key.
  if (!pass || pass->empty() || pass->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, pass->view().data(), pass->size());
  return static_cast<int>(pass->size());
}

// Leaves OpenSSL's per-thread error queue empty whatever happened.
struct ClearErrors {
  ~ClearErrors() { ERR_clear_error(); }
};

// A missing, negative or oversized integer comes back as UINT64_MAX, so callers see it as a huge
// cost and not as a small one.
std::uint64_t integer_value(const ASN1_INTEGER* i) {
  std::uint64_t v = 0;
  if (!i || ASN1_INTEGER_get_uint64(&v, i) != 1) return UINT64_MAX;
  return v;
}

// Refuses an encrypted PKCS#8 key whose derivation costs more than our ceilings.
Status check_pkcs8_work(std::span<const unsigned char> der) {
  // d2i advances the pointer it is given, hence the copy.
  const unsigned char* p = der.data();
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())),
                                                         X509_SIG_free);
  if (!sig) return make_error("clé PKCS#8 endommagée");
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig.get(), &alg, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&oid, &ptype, &pval, alg);
  const int nid = OBJ_obj2nid(oid);
  const auto too_costly = [] { return make_error("facteur de travail de la clé hors limites"); };
  // A scheme other than PBES2 is tried as a PBEPARAM; parameters of another shape end as
  // unsupported.
  if (nid != NID_pbes2) {
    // PKCS#5 v1 and PKCS#12 schemes: salt and iteration count.
    std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)), PBEPARAM_free);
    if (!pbe) return make_error("chiffrement PKCS#8 non pris en charge");
    if (integer_value(pbe->iter) > kMaxPbkdf2Iterations) return too_costly();
    return {};
  }
  std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbe2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)), PBE2PARAM_free);
  if (!pbe2 || !pbe2->keyfunc) return make_error("clé PKCS#8 endommagée");
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf == NID_id_pbkdf2) {
    std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> k(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)),
        PBKDF2PARAM_free);
    if (!k) return make_error("clé PKCS#8 endommagée");
    if (integer_value(k->iter) > kMaxPbkdf2Iterations) return too_costly();
    return {};
  }
  if (kdf == NID_id_scrypt) {
    std::unique_ptr<SCRYPT_PARAMS, decltype(&SCRYPT_PARAMS_free)> k(
        static_cast<SCRYPT_PARAMS*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)),
        SCRYPT_PARAMS_free);
    if (!k) return make_error("clé PKCS#8 endommagée");
    const std::uint64_t n = integer_value(k->costParameter), r = integer_value(k->blockSize),
                        par = integer_value(k->parallelizationParameter);
    // Each factor is bounded before it is multiplied, and n * r before par joins in, so the
    // products can't wrap as long as the square of kMaxScryptWork fits in 64 bits. Example: n
    // 32768, r 8 and par 1 count as 262144.
    if (n == UINT64_MAX || r == UINT64_MAX || par == UINT64_MAX || n > kMaxScryptWork || r > kMaxScryptWork ||
        par > kMaxScryptWork || n * r > kMaxScryptWork || n * r * par > kMaxScryptWork)
      return too_costly();
    return {};
  }
  return make_error("dérivation PKCS#8 non prise en charge");
}

// Looks at the PEM blocks in turn because the key need not come first: an EC file can open with a
// parameters block. Only the "ENCRYPTED PRIVATE KEY" label leads to a work check; the legacy
// DEK-Info form has no adjustable cost.
Status check_encrypted_blocks(std::string_view text) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return make_error("mémoire insuffisante");
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Running out of blocks is the normal end of the loop. The error OpenSSL queues for it is
    // cleared by the caller's ClearErrors.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) return {};
    Status st;
    if (std::strcmp(name, "ENCRYPTED PRIVATE KEY") == 0)
      st = check_pkcs8_work(std::span<const unsigned char>(data, static_cast<std::size_t>(len)));
    // Released before the status is looked at, so a refusal frees them as well. The data is zeroed
    // too, as an unencrypted block holds the key itself.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<std::size_t>(len));
    if (!st) return st;
  }
}

// Copies one number out of the key as a big-endian magnitude without leading zeros, so the result
// may be shorter than the field or modulus.
Result<SecretBytes> bn_param(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1 || !raw) return make_error("clé incomplète");
  BnPtr bn(raw);
  SecretBytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

}  // namespace

// For Ed25519 and EC only the private half is extracted, and the make functions compute the public
// half from it. RSA needs its public numbers passed along with the private ones.
Result<SshPrivateKey> key_from_evp(const EVP_PKEY* pkey) {
  ClearErrors clear;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_ED25519: {
      SecretBytes seed(32);
      std::size_t len = seed.size();
      if (EVP_PKEY_get_raw_private_key(pkey, seed.data(), &len) != 1 || len != 32)
        return make_error("clé Ed25519 invalide");
      return make_ed25519_key(seed.span());
    }
    case EVP_PKEY_RSA: {
      auto n = bn_param(pkey, OSSL_PKEY_PARAM_RSA_N), e = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E),
           d = bn_param(pkey, OSSL_PKEY_PARAM_RSA_D), p = bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
           q = bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2), iqmp = bn_param(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
      if (!n || !e || !d || !p || !q || !iqmp) return make_error("clé RSA incomplète");
      return make_rsa_key(n->span(), e->span(), d->span(), iqmp->span(), p->span(), q->span());
    }
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t len = 0;
      if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1)
        return make_error("courbe ECDSA inconnue");
      const std::string_view g(group, len);
      std::string_view curve;
      // The X9.62 or SEC name and the NIST name of a curve both lead to its SSH name.
      if (g == "prime256v1" || g == "P-256") curve = "nistp256";
      else if (g == "secp384r1" || g == "P-384") curve = "nistp384";
      else if (g == "secp521r1" || g == "P-521") curve = "nistp521";
      else return make_error("courbe ECDSA non prise en charge : " + std::string(g));
      auto d = bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY);
      if (!d) return make_error("clé ECDSA incomplète");
      return make_ecdsa_key(curve, d->span());
    }
    default:
      return make_error("type de clé non pris en charge");
  }
}

Result<SshPrivateKey> read_pem_private_key(std::string_view text, const SecretString* passphrase) {
  ClearErrors clear;
  if (auto st = check_encrypted_blocks(text); !st) return st.error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return make_error("mémoire insuffisante");
  // The callback's user argument is a plain void pointer, hence the const_cast; give_passphrase
  // casts it back to const and only reads it. Without a passphrase it is null and the callback
  // refuses.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, give_passphrase, const_cast<SecretString*>(passphrase)));
  if (!pkey) {
    // The word occurs both in the PKCS#8 label and in the legacy Proc-Type header, so one search
    // covers both encrypted forms.
    const bool encrypted = text.find("ENCRYPTED") != std::string_view::npos;
    if (encrypted && !passphrase) return make_error("clé chiffrée, phrase secrète requise");
    if (encrypted) return make_error("phrase de passe incorrecte");
    return make_error("format de clé non reconnu ou clé endommagée");
  }
  return key_from_evp(pkey.get());
}

}  // namespace hz
