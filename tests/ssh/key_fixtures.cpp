#include "key_fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/encoding.hpp"

namespace hz::test {

namespace fs = std::filesystem;

bool key_tools_available() {
  return fs::exists("/usr/bin/ssh-keygen") && fs::exists("/usr/bin/openssl") && fs::exists("/usr/bin/puttygen");
}

std::string key_line_fields(const std::string& line) {
  std::istringstream in(line);
  std::string type, body;
  in >> type >> body;
  return type + " " + body;
}

std::string openssh_public_line(const std::string& path, const std::string& passphrase) {
  std::string out;
  if (run_program({"/usr/bin/ssh-keygen", "-y", "-P", passphrase, "-f", path}, {}, &out) != 0) return {};
  return key_line_fields(out);
}

std::string openssh_fingerprint(const std::string& public_line) {
  const std::string tmp = (fs::temp_directory_path() / ("hz-fp-" + std::to_string(::getpid()) + ".pub")).string();
  std::ofstream(tmp) << public_line << "\n";
  std::string out;
  const int rc = run_program({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", tmp}, {}, &out);
  fs::remove(tmp);
  if (rc != 0) return {};
  std::istringstream in(out);
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

namespace {

// OpenSSH reads no PKCS#8 Ed25519 file: the line is built from OpenSSL's public key instead.
std::string ed25519_line_by_openssl(const std::string& path) {
  std::string der;
  if (run_program({"/usr/bin/openssl", "pkey", "-in", path, "-pubout", "-outform", "DER"}, {}, &der) != 0 ||
      der.size() < 32)
    return {};
  std::string blob;
  auto put = [&](std::string_view v) {
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<char>((v.size() >> shift) & 0xff));
    blob.append(v);
  };
  put("ssh-ed25519");
  put(std::string_view(der).substr(der.size() - 32));
  return "ssh-ed25519 " + base64_encode(std::string_view(blob));
}

bool keygen(const std::string& path, const std::string& type, const std::string& pass,
            const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", pass, "-C", "fixture " + type,
                                   "-f", path};
  if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "2048"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  fs::remove(path);
  fs::remove(path + ".pub");
  return run_program(argv) == 0;
}

bool openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv) == 0;
}

bool puttygen(const std::string& src, const std::string& out, int version, const std::string& pass) {
  std::vector<std::string> argv = {"/usr/bin/puttygen", src, "-o", out, "-O", "private", "--ppk-param",
                                   "version=" + std::to_string(version)};
  if (!pass.empty()) {
    std::ofstream(out + ".pass") << pass;
    argv.insert(argv.end(), {"--new-passphrase", out + ".pass"});
  }
  return run_program(argv) == 0;
}

}  // namespace

std::vector<KeyFixture> make_key_fixtures(const std::string& dir) {
  std::vector<KeyFixture> out;
  const std::string pass = "phrase de passe ünicode";
  auto add = [&](std::string name, std::string path, std::string p, std::string pub_source = {},
                 std::string pub_pass = {}) {
    if (pub_source.empty()) {
      pub_source = path;
      pub_pass = p;
    }
    const std::string line = pub_source.ends_with("pkcs8_ed25519.pem") ? ed25519_line_by_openssl(pub_source)
                                                                       : openssh_public_line(pub_source, pub_pass);
    out.push_back({std::move(name), std::move(path), std::move(p), line, openssh_fingerprint(line)});
  };
  for (const std::string type : {"ed25519", "rsa", "ecdsa"}) {
    const std::string plain = dir + "/openssh_" + type, enc = plain + "_enc";
    if (keygen(plain, type, "")) add("openssh " + type, plain, "");
    if (keygen(enc, type, pass)) add("openssh " + type + " -N", enc, pass);
  }
  for (const std::string cipher : {"aes128-ctr", "aes192-cbc", "aes256-cbc", "aes128-gcm@openssh.com",
                                   "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com", "3des-cbc"}) {
    const std::string p = dir + "/openssh_ed25519_" + cipher;
    if (keygen(p, "ed25519", pass, {"-Z", cipher, "-a", "4"})) add("openssh -Z " + cipher, p, pass);
  }
  const std::string ecdsa384 = dir + "/openssh_ecdsa384", ecdsa521 = dir + "/openssh_ecdsa521";
  if (keygen(ecdsa384, "ecdsa", "", {"-b", "384"})) add("openssh ecdsa 384", ecdsa384, "");
  if (keygen(ecdsa521, "ecdsa", pass, {"-b", "521"})) add("openssh ecdsa 521 -N", ecdsa521, pass);

  const std::string rsa8 = dir + "/pkcs8_rsa.pem", rsa8e = dir + "/pkcs8_rsa_enc.pem";
  if (openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", rsa8}))
    add("PKCS#8 RSA", rsa8, "");
  if (openssl({"pkcs8", "-topk8", "-in", rsa8, "-v2", "aes-256-cbc", "-passout", "pass:" + pass, "-out", rsa8e}))
    add("PKCS#8 RSA encrypted", rsa8e, pass, rsa8);
  const std::string rsa8v1 = dir + "/pkcs8_rsa_pbe1.pem";
  if (openssl({"pkcs8", "-topk8", "-in", rsa8, "-v1", "PBE-SHA1-3DES", "-passout", "pass:" + pass, "-out", rsa8v1}))
    add("PKCS#8 RSA PKCS#12-style PBE", rsa8v1, pass, rsa8);
  const std::string ed8 = dir + "/pkcs8_ed25519.pem", ed8e = dir + "/pkcs8_ed25519_enc.pem";
  if (openssl({"genpkey", "-algorithm", "ed25519", "-out", ed8})) add("PKCS#8 Ed25519", ed8, "");
  if (openssl({"pkcs8", "-topk8", "-in", ed8, "-scrypt", "-passout", "pass:" + pass, "-out", ed8e}))
    add("PKCS#8 Ed25519 scrypt", ed8e, pass, ed8);
  const std::string ec8 = dir + "/pkcs8_ec.pem";
  if (openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", ec8}))
    add("PKCS#8 EC P-384", ec8, "");
  const std::string ecp = dir + "/sec1_ec_with_parameters.pem";
  if (openssl({"ecparam", "-name", "secp384r1", "-genkey", "-out", ecp})) add("SEC1 EC after its parameters", ecp, "");
  const std::string rsa1 = dir + "/pkcs1_rsa.pem", rsa1e = dir + "/pkcs1_rsa_dek.pem";
  if (openssl({"rsa", "-in", rsa8, "-traditional", "-out", rsa1})) add("PKCS#1 RSA", rsa1, "");
  if (openssl({"rsa", "-in", rsa8, "-traditional", "-aes256", "-passout", "pass:" + pass, "-out", rsa1e}))
    add("PKCS#1 RSA DEK-Info", rsa1e, pass, rsa8);
  const std::string sec1 = dir + "/sec1_ec.pem", sec1e = dir + "/sec1_ec_dek.pem";
  if (openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", sec1})) add("SEC1 EC", sec1, "");
  if (openssl({"ec", "-in", sec1, "-aes128", "-passout", "pass:" + pass, "-out", sec1e}))
    add("SEC1 EC DEK-Info", sec1e, pass, sec1);

  for (const std::string type : {"ed25519", "rsa", "ecdsa"}) {
    const std::string src = dir + "/openssh_" + type;
    for (int version : {2, 3}) {
      const std::string v = std::to_string(version);
      const std::string plain = dir + "/putty_" + type + "_v" + v + ".ppk", enc = dir + "/putty_" + type + "_v" + v +
                                                                                   "_enc.ppk";
      if (puttygen(src, plain, version, "")) add("PuTTY v" + v + " " + type, plain, "", src);
      if (puttygen(src, enc, version, pass)) add("PuTTY v" + v + " " + type + " encrypted", enc, pass, src);
    }
  }
  return out;
}

}  // namespace hz::test
