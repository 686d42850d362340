/*
 * Turns payload text into a vault image and back, and moves images to and from disk. An image is
 * the magic, version and header length, then the header text, then the encrypted gzip data with
 * its tag. Sealing compresses, draws a nonce, writes the header and encrypts; opening checks the
 * header, decrypts and only then decompresses. Size limits apply both when sealing and when
 * reading, and the compressed payload is wiped once sealing or opening is done with it.
 */
#include "vault/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/aead.hpp"
#include "common/encoding.hpp"
#include "common/random.hpp"
#include "common/secret.hpp"
#include "common/text.hpp"

namespace hz {
namespace fs = std::filesystem;
namespace {

// 8 + 2 + 4 bytes: the version sits at offset 8, the header length at offset 10, and the header
// text starts at offset 14.
constexpr std::size_t kFixedSize = 14;  // magic, version, header length
constexpr std::size_t kTagSize = kAeadTagSize;
constexpr std::size_t kNonceSize = kAeadNonceSize;

VaultError io(std::string text) { return VaultError{VaultErrorKind::Io, std::move(text)}; }
VaultError bad_header(std::string text) { return VaultError{VaultErrorKind::BadHeader, std::move(text)}; }
// Must get errno before another call can change it. ENOENT reads "No such file or directory (os
// error 2)" on Linux.
VaultError os_error(int err) { return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"); }

// Closes its descriptor at the end of the scope; -1 owns nothing. It must not be copied, as both
// copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Written byte by byte, so the file is the same whatever the machine's byte order: 0x0102 is
// stored as 02 01.
void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint32_t get_le32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since a high byte of 0x80 or more shifted by 24 would
  // not fit a signed int. Bytes 2C 01 00 00 give 300.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Header checks shared by both readers: steps up to the cipher name.
VaultResult<VaultHeader> check_image(std::span<const std::uint8_t> image) {
  // Has to come first: the magic, version and length are read below without further bounds checks.
  if (image.size() < kFixedSize) return VaultError{VaultErrorKind::Truncated, {}};
  if (std::memcmp(image.data(), kVaultMagic.data(), kVaultMagic.size()) != 0) return VaultError{VaultErrorKind::BadMagic, {}};
  const std::uint16_t version = static_cast<std::uint16_t>(image[8] | image[9] << 8);
  if (version != kVaultVersion) return VaultError{VaultErrorKind::UnsupportedVersion, {}, version};
  const std::uint32_t n = get_le32(image.data() + 10);
  // Compares with the bytes left instead of adding to n, which comes from the file and could
  // overflow a narrow sum. In an image of 100 bytes, 86 are left, so a length of 90 is refused.
  if (image.size() - kFixedSize < n) return VaultError{VaultErrorKind::Truncated, {}};
  auto h = parse_vault_header(std::string_view(reinterpret_cast<const char*>(image.data() + kFixedSize), n));
  if (!h) return bad_header(h.message());
  if (h->cipher != "aes-256-gcm") return bad_header("chiffrement inconnu : " + h->cipher);
  return std::move(h).value();
}

VaultResult<std::vector<std::uint8_t>> decode_nonce(const VaultHeader& h) {
  auto nonce = decode_header_base64(h.nonce_b64);
  if (!nonce) return bad_header(nonce.message());
  // The cipher takes a nonce of exactly this size, so another length is reported as a header error
  // before any decryption.
  if (nonce->size() != kNonceSize) return bad_header("taille de nonce invalide");
  return std::move(nonce).value();
}

}  // namespace

std::string vault_error_text(const VaultError& e) {
  switch (e.kind) {
    case VaultErrorKind::Io: return "erreur d'entrée/sortie : " + e.detail;
    case VaultErrorKind::BadMagic: return "le fichier n'est pas une base Halvex (signature invalide)";
    case VaultErrorKind::UnsupportedVersion: return "version de base non prise en charge : " + std::to_string(e.version);
    case VaultErrorKind::Truncated: return "fichier tronqué ou corrompu";
    case VaultErrorKind::BadHeader: return "en-tête corrompu : " + e.detail;
    case VaultErrorKind::WrongPasswordOrCorrupt: return "mot de passe maître invalide ou données corrompues";
    case VaultErrorKind::Crypto: return "erreur cryptographique : " + e.detail;
    case VaultErrorKind::Serialization: return "erreur de sérialisation : " + e.detail;
  }
  return "erreur d'entrée/sortie : " + e.detail;
}

// Trims the typed text and adds the vault extension when the last name has none. "vaults/work"
// becomes "vaults/work.hxv", while "work.db" and "work." stay as typed. Nothing on disk is
// consulted.
Result<fs::path> resolve_vault_path(std::string_view typed) {
  const std::string_view t = trim_unicode(typed);
  if (t.empty()) return make_error("aucun chemin de base sélectionné");
  // System calls end a path at the first NUL, so the file opened would not be the one named.
  if (t.find('\0') != std::string_view::npos) return make_error(std::string(kNulInPathText));
  std::string s(t);
  // Trailing separators end no name: "vaults/" is the folder "vaults", completed to "vaults.hxv".
  std::size_t end = s.find_last_not_of('/');
  // Only separators, such as "/": there is no name to complete.
  if (end == std::string::npos) return fs::path(s);
  ++end;
  // Last component by the separator, so a trailing dot or a leading-dot name follow the rule exactly.
  const std::size_t slash = s.find_last_of('/', end - 1);
  // For "a/b//", end is 3 and slash is 1, so the name is "b" and the result is "a/b.hxv".
  const std::string_view name = std::string_view(s).substr(0, end).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension: ".work" becomes ".work.hxv".
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  if (has_extension || name == "." || name == "..") return fs::path(s);
  s.resize(end);
  s += std::string(".") + std::string(kVaultExtension);
  return fs::path(s);
}

VaultResult<std::vector<std::uint8_t>> gzip_compress(std::string_view text) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return io("deflate initialisation failed");
  // Set up only after a successful init, so every return below releases zlib's state exactly once.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
  gz_header gh{};
  gh.os = 255;  // "unknown"; mtime, flags and extra flags stay 0
  if (deflateSetHeader(&z, &gh) != Z_OK) return io("deflate header failed");
  // The bound is asked for after the header is set, so it takes that header into account; one
  // deflate call normally suffices.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc;
  // With Z_FINISH, Z_OK means the output space ran out. The buffer is doubled, and next_out is set
  // again because resizing may have moved it.
  while ((rc = deflate(&z, Z_FINISH)) == Z_OK) {
    const std::size_t used = out.size() - z.avail_out;
    out.resize(out.size() * 2);
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
  }
  if (rc != Z_STREAM_END) return io(z.msg ? z.msg : "deflate failed");
  out.resize(z.total_out);
  return out;
}

VaultResult<std::string> gzip_decompress(std::span<const std::uint8_t> gz, std::size_t max_size) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return io("inflate initialisation failed");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  gz_header gh{};
  // Lets zlib record in gh.done whether the gzip header was read, which the error branch uses to
  // choose its text.
  inflateGetHeader(&z, &gh);
  const auto too_large = [&] {
    return io("contenu décompressé trop volumineux (plus de " + std::to_string(max_size) + " octets)");
  };
  // The trailer gives the length (modulo 2^32): one buffer of that size mostly, since every buffer given
  // up holds plain text and must be wiped.
  std::size_t guess = gz.size() >= 4 ? std::size_t(get_le32(gz.data() + gz.size() - 4)) : 0;
  // The trailer is unverified input, so the guess is held between 4096 and max_size; a false
  // length of 4 GB cannot cause an allocation past the limit.
  guess = std::min(std::max<std::size_t>(guess, 4096), std::max<std::size_t>(max_size, 1));
  std::string out(guess + 1, '\0');  // one byte more than the end, so a stream that goes on shows it
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    // A full buffer here means the stream has not ended. The buffer never exceeds max_size + 1, so
    // filling it at that size proves the text is too long; below that it doubles.
    if (z.avail_out == 0) {
      const std::size_t used = out.size();
      if (used > max_size) {
        secure_wipe(out.data(), out.size());
        return too_large();
      }
      // Grown through a second string, not by resize, which could free the old block with plain
      // text still in it.
      std::string bigger(std::min(used * 2, max_size + 1), '\0');
      std::memcpy(bigger.data(), out.data(), used);
      secure_wipe(out.data(), out.size());
      out.swap(bigger);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = static_cast<uInt>(out.size() - used);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // Output space is ensured at the top of the loop, so a truncated stream cannot loop forever:
    // once the input is used up, inflate reports no progress and falls through to the error below.
    if (rc == Z_OK) continue;
    secure_wipe(out.data(), out.size());
    const std::string msg = z.msg ? z.msg : "";
    if (gh.done != 1) return io("invalid gzip header");
    if (msg == "incorrect data check" || msg == "incorrect length check")
      return io("corrupt gzip stream does not have a matching checksum");
    return io("corrupt deflate stream");
  }
  // Catches a stream that ends exactly as it fills the extra byte: the loop breaks before its own
  // size check.
  if (z.total_out > max_size) {
    secure_wipe(out.data(), out.size());
    return too_large();
  }
  out.resize(z.total_out);
  return out;
}

VaultResult<std::vector<std::uint8_t>> seal_vault_text(std::string_view payload_json, const KdfHeader& kdf,
                                                       const SecretBytes& key) {
  // What the reader would refuse is never written: the file on disk stays the last one that opens.
  const auto too_large = [](std::string what, std::uint64_t size, std::uint64_t limit) {
    return io("base trop volumineuse pour être enregistrée (" + what + " de " + std::to_string(size) +
              " octets, au plus " + std::to_string(limit) + ")");
  };
  // Checked before compressing, since a small file can still hold more text than the reader
  // accepts.
  if (payload_json.size() > kMaxVaultPayloadSize)
    return too_large("contenu", payload_json.size(), kMaxVaultPayloadSize);
  auto gz = gzip_compress(payload_json);
  if (!gz) return gz.error();
  std::uint8_t nonce[kNonceSize];
  // Every seal draws a new nonce. Saves reuse the same key, and AES-GCM loses its protection if a
  // nonce repeats under one key.
  random_fill(nonce);
  VaultHeader h{kdf, "aes-256-gcm", base64_encode(std::span<const std::uint8_t>(nonce, kNonceSize))};
  const std::string header = write_vault_header(h);
  // Measured before the image is allocated; the header's own length and the tag count towards the
  // limit.
  if (const std::uint64_t size = kFixedSize + header.size() + gz->size() + kTagSize; size > kMaxVaultFileSize) {
    secure_wipe(gz->data(), gz->size());
    return too_large("fichier", size, kMaxVaultFileSize);
  }
  std::vector<std::uint8_t> image(kFixedSize + header.size() + gz->size() + kTagSize);
  std::memcpy(image.data(), kVaultMagic.data(), kVaultMagic.size());
  put_le16(image.data() + 8, kVaultVersion);
  put_le32(image.data() + 10, static_cast<std::uint32_t>(header.size()));
  std::memcpy(image.data() + kFixedSize, header.data(), header.size());
  // The ciphertext goes straight into the image: no intermediate copy.
  const bool sealed = key.size() == kVaultKeySize &&
                      aead_seal(key.span(), std::span<const std::uint8_t>(nonce, kNonceSize), *gz,
                                image.data() + kFixedSize + header.size());
  // Wiped before the outcome is looked at, so success and failure both pass through it.
  secure_wipe(gz->data(), gz->size());
  if (!sealed) return VaultError{VaultErrorKind::Crypto, "échec du chiffrement"};
  return image;
}

// Needs no key, so the caller can take the derivation settings from the header and derive the key
// before opening.
VaultResult<VaultHeader> read_vault_image_header(std::span<const std::uint8_t> image) { return check_image(image); }

VaultResult<std::string> open_vault_text(std::span<const std::uint8_t> image, const SecretBytes& key) {
  auto h = check_image(image);
  if (!h) return h.error();
  auto nonce = decode_nonce(*h);
  if (!nonce) return nonce.error();
  const std::size_t start = kFixedSize + get_le32(image.data() + 10);
  const auto sealed = image.subspan(start);
  // A sealed part shorter than the tag would wrap the unsigned subtraction into a huge size; it
  // gets an empty buffer instead.
  std::vector<std::uint8_t> gz(sealed.size() >= kTagSize ? sealed.size() - kTagSize : 0);
  const bool opened = key.size() == kVaultKeySize && aead_open(key.span(), *nonce, sealed, gz);
  // Nothing is decompressed unless the tag has verified. A wrong key and altered data fail in the
  // same way, so they share one error kind.
  auto text = opened ? gzip_decompress(gz) : VaultResult<std::string>(VaultError{VaultErrorKind::WrongPasswordOrCorrupt, {}});
  secure_wipe(gz.data(), gz.size());
  return text;
}

VaultResult<std::vector<std::uint8_t>> read_vault_bytes(const fs::path& path) {
  if (auto s = refuse_nul_in_path(path); !s) return io(s.message());
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return os_error(errno);
  struct stat st{};
  // Asks the open descriptor, not the path, so the answer is about the very file being read.
  if (::fstat(fd.fd, &st) != 0) return os_error(errno);
  // Opening a directory for reading succeeds on Linux, so it is refused here with the usual system
  // error.
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  std::vector<std::uint8_t> bytes;
  // Reads until n bytes are there or the file ends; 0, or the error number of a failed read.
  const auto read_up_to = [&](std::size_t n) -> int {
    std::uint8_t buf[65536];
    while (bytes.size() < n) {
      // A read may return less than asked, hence the loop. The minimum stops it at n, so the first
      // call takes just the fixed header and the second goes on from there.
      const ssize_t r = ::read(fd.fd, buf, std::min(sizeof buf, n - bytes.size()));
      if (r < 0) {
        // A signal interrupted the read before any data arrived; it is simply tried again.
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) break;
      bytes.insert(bytes.end(), buf, buf + r);
    }
    return 0;
  };
  // The fixed header first: a file that is no vault, or a huge one, is refused without reading it.
  if (int err = read_up_to(kFixedSize)) return os_error(err);
  if (bytes.size() < kFixedSize) return bytes;  // too short: the image check answers
  if (std::memcmp(bytes.data(), kVaultMagic.data(), kVaultMagic.size()) != 0) return VaultError{VaultErrorKind::BadMagic, {}};
  const std::uint16_t version = static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8);
  if (version != kVaultVersion) return VaultError{VaultErrorKind::UnsupportedVersion, {}, version};
  const auto too_large = [](std::uint64_t size) {
    return io("fichier trop volumineux pour une base Halvex (" + std::to_string(size) + " octets, au plus " +
              std::to_string(kMaxVaultFileSize) + ")");
  };
  const bool regular = S_ISREG(st.st_mode);
  // Only a regular file has a meaningful size. The check comes before the reserve, which would
  // otherwise allocate whatever size the file reports.
  if (regular && std::uint64_t(st.st_size) > kMaxVaultFileSize) return too_large(std::uint64_t(st.st_size));
  bytes.reserve(regular ? static_cast<std::size_t>(st.st_size) : 0);
  // One byte past the limit tells a file that grew (or is no regular file) from one that fits.
  if (int err = read_up_to(kMaxVaultFileSize + 1)) return os_error(err);
  if (bytes.size() > kMaxVaultFileSize) return too_large(bytes.size());
  return bytes;
}

VaultResult<void> replace_vault_file(const fs::path& path, std::span<const std::uint8_t> image,
                                     const AtomicSaveOptions& options) {
  if (auto s = refuse_nul_in_path(path); !s) return io(s.message());
  // A bare name such as "work.hxv" has no parent to create. Directories that already exist are not
  // an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
  // The replacement is left to atomic_save; its failure is reported as an Io error with its
  // message.
  if (auto s = atomic_save(path, image, options); !s) return io(s.message());
  return {};
}

}  // namespace hz
