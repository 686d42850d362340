// The key line that identifies a key on a server: the token rules, and the whole-blob check that
// keeps a prefix of a key (which would match every key sharing it) out of the server scripts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "ssh/keys/ssh_wire.hpp"
#include "ssh/ssh_key_line.hpp"

namespace hz {
namespace {

// Checks the three steps that turn pasted text into a key line fit for a server: splitting and
// checking tokens, checking that the body is one complete blob, and the two combined. Three
// complete bodies serve as accepted samples, while blob, bytes and point assemble others field by
// field, so that a case can be short, overlong or mismatched in a chosen place. The tests are
// tables whose rows carry a label, which is printed when a row fails.
constexpr const char* kEd25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIMQb69VH5rsc/pRZ2Q8chWm3ZIZAW4rFshIZ7gd/270J";
constexpr const char* kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBAJY4mOBsOVfPOjzp26pbT2Zqgr/zmG1Pim4fPTzPr03gi11tAxE4/b5uTPB"
    "Vkb+osWiOcLW1+X7Dbo8iJaEWig=";
constexpr const char* kRsa =
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDarC+VIZE09zybTR5psfUwDt7vfbNkT64DrrODLJBjVxlHY6dsjOKtGqlCB8vV5nlFcSRNShvip9bij/UB"
    "Pde6pyX7pf9gNTwkGnFaa8p9OqRyht+DoZsJJem2xB3wbx3JSqVe3qpHX42bt9hBrfDU6gJGtk0MPPPShuebVFCAEQ==";

// Taking the first argument as a std::string lets a literal be joined to one of the constants
// above; two character pointers cannot be added.
std::string cat(std::string a, const std::string& b) { return a + b; }

// An empty optional means that the line must be refused.
struct LineCase {
  const char* what;
  std::string text;
  std::optional<std::string> normalized;
};

TEST(NormalizePublicKeyLine, KeepsTypeAndBodyAndRefusesBadTokens) {
  // Sixteen characters is the shortest body accepted. One row drops a character to reach 15 and be
  // refused; the type has a similar edge at 64 and 65.
  const std::string body16 = "AAAAAAAAAAAAAAAA";
  const std::vector<LineCase> cases = {
      {"comment dropped", cat("ssh-ed25519 ", kEd25519) + " moi@poste extra", cat("ssh-ed25519 ", kEd25519)},
      {"runs of white space", cat("\t ssh-ed25519   ", kEd25519) + " \r\n", cat("ssh-ed25519 ", kEd25519)},
      {"unicode space separates", "ssh-ed25519\xc2\xa0" + body16, "ssh-ed25519 " + body16},
      {"body of 16 bytes", "x " + body16, "x " + body16},
      {"body of 15 bytes", "ssh-ed25519 " + body16.substr(1), std::nullopt},
      {"one token", "ssh-ed25519", std::nullopt},
      {"empty", "", std::nullopt},
      {"upper-case type", "SSH-ed25519 " + body16, std::nullopt},
      {"type of 64 bytes", std::string(64, 'a') + " " + body16, std::string(64, 'a') + " " + body16},
      {"type of 65 bytes", std::string(65, 'a') + " " + body16, std::nullopt},
      {"quote in the body", "ssh-ed25519 " + body16 + "'", std::nullopt},
      {"dollar in the type", "ssh-$x " + body16, std::nullopt},
      {"options first", "from=\"x\" ssh-ed25519 " + body16, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_public_key_line(c.text), c.normalized) << c.what;
}

// Writes the strings first and the integers after them, then encodes the whole in base64. That
// order fits RSA, whose type name is followed by exponent and modulus; the other types here need
// strings alone.
std::string blob(const std::vector<std::string>& strings, const std::vector<std::vector<std::uint8_t>>& mpints = {}) {
  SshWireWriter w;
  for (const auto& s : strings) w.string(s);
  for (const auto& m : mpints) w.mpint(m);
  return base64_encode(w.view());
}

std::string bytes(std::size_t n, char fill = 'k') { return std::string(n, fill); }

// An uncompressed curve point: the marker byte 4, then two coordinates of equal size. A coordinate
// of 32 bytes gives 65 bytes in all, and 66 gives 133.
std::string point(std::size_t coordinate) { return "\x04" + bytes(2 * coordinate); }

// The type is the one stated on the line, kept apart from the body so that the two can disagree.
struct BlobCase {
  const char* what;
  std::string type;
  std::string body;
  bool whole;
};

TEST(WholePublicKeyBlob, AcceptsOnlyOneCompleteBlobOfTheLinesType) {
  // The exponent bytes 1, 0, 1 make 65536 + 0 + 1 = 65537. The modulus starts with 0x5a, whose top
  // bit is clear, so it is a positive mpint without a leading zero byte.
  const std::vector<std::uint8_t> e{1, 0, 1}, n(129, 0x5a);
  const std::vector<BlobCase> cases = {
      {"real ed25519", "ssh-ed25519", kEd25519, true},
      {"real ecdsa", "ecdsa-sha2-nistp256", kEcdsa, true},
      {"real rsa", "ssh-rsa", kRsa, true},
      {"rsa prefix shared by every 65537 key", "ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQAB", false},
      {"rsa without its modulus", "ssh-rsa", blob({"ssh-rsa"}, {e}), false},
      {"rsa built whole", "ssh-rsa", blob({"ssh-rsa"}, {e, n}), true},
      {"rsa body truncated", "ssh-rsa", std::string(kRsa).substr(0, 100), false},
      {"bytes after the blob", "ssh-ed25519", blob({"ssh-ed25519", bytes(32), "x"}), false},
      {"short ed25519 key", "ssh-ed25519", blob({"ssh-ed25519", bytes(31)}), false},
      {"inner type differs", "ssh-rsa", kEd25519, false},
      {"ecdsa curve differs", "ecdsa-sha2-nistp384", blob({"ecdsa-sha2-nistp384", "nistp256", point(32)}), false},
      {"ecdsa 521 whole", "ecdsa-sha2-nistp521", blob({"ecdsa-sha2-nistp521", "nistp521", point(66)}), true},
      {"ecdsa point compressed", "ecdsa-sha2-nistp256",
       blob({"ecdsa-sha2-nistp256", "nistp256", "\x02" + bytes(32)}), false},
      {"security-key ed25519", "sk-ssh-ed25519@openssh.com",
       blob({"sk-ssh-ed25519@openssh.com", bytes(32), "ssh:"}), true},
      {"security-key ecdsa", "sk-ecdsa-sha2-nistp256@openssh.com",
       blob({"sk-ecdsa-sha2-nistp256@openssh.com", "nistp256", point(32), "ssh:"}), true},
      {"security-key without application", "sk-ssh-ed25519@openssh.com",
       blob({"sk-ssh-ed25519@openssh.com", bytes(32)}), false},
      {"unknown type", "ssh-foo", blob({"ssh-foo", bytes(32)}), false},
      {"not base64", "ssh-ed25519", "!!!!AAAAAAAAAAAAAAAA", false},
      {"missing padding", "ecdsa-sha2-nistp256", std::string(kEcdsa).substr(0, std::string(kEcdsa).size() - 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_whole_public_key_blob(c.type, c.body), c.whole) << c.what;
}

TEST(PublicKeyLineToInstall, NormalizesAWholeKeyAndRefusesAPrefix) {
  EXPECT_EQ(public_key_line_to_install(cat("ssh-rsa ", kRsa) + " r"), cat("ssh-rsa ", kRsa));
  // This body has 24 characters and passes the token rules, so only the whole-blob check can
  // refuse it. The next line shows that a trailing comment does not change that.
  EXPECT_EQ(public_key_line_to_install("ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB"), std::nullopt);
  EXPECT_EQ(public_key_line_to_install("ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB comment"), std::nullopt);
  // The reverse case: the body is complete, but the capital letter in the type breaks the token
  // rules.
  EXPECT_EQ(public_key_line_to_install("Ssh-ed25519 " + std::string(kEd25519)), std::nullopt);
}

}  // namespace
}  // namespace hz
