#pragma once
// Key files of every format the reader takes, made for the test run by ssh-keygen, openssl and
// puttygen, with what OpenSSH itself says of each (public line, SHA-256 fingerprint).
#include <string>
#include <vector>

#include "sshd_fixture.hpp"

namespace hz::test {

struct KeyFixture {
  std::string name;        // what the case is, for traces
  std::string path;        // the file to read
  std::string passphrase;  // empty: none
  std::string public_line;  // "type base64" as ssh-keygen -y gives it
  std::string fingerprint;  // as ssh-keygen -l -E sha256 gives it
};

// Needs ssh-keygen, openssl and puttygen.
bool key_tools_available();
// "type base64" (the first two fields of a public-key line).
std::string key_line_fields(const std::string& line);
// ssh-keygen -y of a key file (passphrase may be empty).
std::string openssh_public_line(const std::string& path, const std::string& passphrase = {});
std::string openssh_fingerprint(const std::string& public_line);
// Every fixture kind, written into dir.
std::vector<KeyFixture> make_key_fixtures(const std::string& dir);

}  // namespace hz::test
