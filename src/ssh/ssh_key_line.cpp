/*
 * Reduces free text to a "type body" key line and checks that the body decodes to one complete
 * public key. The normalizing step looks only at characters and lengths, so a truncated body can
 * pass it. The blob check then decodes the base64 and reads it through one SshWireReader that the
 * helpers advance in turn, which makes the order of their reads the wire order. The install
 * function chains both steps.
 */
#include "ssh/ssh_key_line.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "ssh/keys/ssh_wire.hpp"

namespace hz {

namespace {

bool type_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' || c == '-'; }

bool body_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

template <class Pred>
bool all_of(std::string_view s, Pred p) {
  for (char c : s)
    if (!p(c)) return false;
  return true;
}

bool text_is(std::span<const std::uint8_t> bytes, std::string_view want) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == want;
}

// An uncompressed point of the curve: 0x04, then both coordinates.
bool ec_point(SshWireReader& r, std::size_t coordinate_bytes) {
  // For nistp256 the string must be 1 + 2 * 32 = 65 bytes long.
  auto q = r.string();
  return r.ok() && q.size() == 1 + 2 * coordinate_bytes && q[0] == 0x04;
}

std::size_t curve_coordinate_bytes(std::string_view curve) {
  if (curve == "nistp256") return 32;
  if (curve == "nistp384") return 48;
  // 521 bits need 66 bytes, the top one holding a single bit.
  if (curve == "nistp521") return 66;
  // Zero stands for an unknown curve; key_fields_whole refuses it before it reads a field.
  return 0;
}

// The fields after the type name, each in full, and nothing after them.
bool key_fields_whole(std::string_view type, SshWireReader& r) {
  if (type == "ssh-ed25519" || type == "sk-ssh-ed25519@openssh.com") {
    if (r.string().size() != 32 || !r.ok()) return false;
    if (type != "ssh-ed25519") (void)r.string();  // application
  } else if (type == "ssh-rsa") {
    const auto e = r.mpint();
    const auto n = r.mpint();
    if (e.empty() || n.empty()) return false;
  } else if (type == "ssh-dss") {
    for (int i = 0; i < 4; ++i)
      if (r.mpint().empty()) return false;
  } else if (type.starts_with("ecdsa-sha2-")) {
    // The prefix is 11 characters long, so "ecdsa-sha2-nistp256" leaves "nistp256", which the blob
    // must repeat as a string ahead of the point.
    const std::string_view curve = type.substr(11);
    const std::size_t size = curve_coordinate_bytes(curve);
    if (size == 0 || !text_is(r.string(), curve) || !ec_point(r, size)) return false;
  } else if (type == "sk-ecdsa-sha2-nistp256@openssh.com") {
    if (!text_is(r.string(), "nistp256") || !ec_point(r, 32)) return false;
    (void)r.string();  // application
  } else {
    return false;
  }
  // ok() also covers the application strings read and dropped above; at_end() refuses bytes left
  // after the last field.
  return r.ok() && r.at_end();
}

}  // namespace

std::optional<std::string> normalize_public_key_line(std::string_view text) {
  const auto tokens = split_unicode_whitespace(text);
  if (tokens.size() < 2) return std::nullopt;
  const std::string_view type = tokens[0];
  const std::string_view body = tokens[1];
  if (type.empty() || type.size() > 64 || !all_of(type, type_char)) return std::nullopt;
  if (body.size() < 16 || !all_of(body, body_char)) return std::nullopt;
  std::string out;
  out.reserve(type.size() + 1 + body.size());
  out.append(type).append(" ").append(body);
  return out;
}

bool is_whole_public_key_blob(std::string_view type, std::string_view body) {
  auto blob = base64_decode(body);
  if (!blob) return false;
  SshWireReader r(*blob);
  // Reading the inner name also moves the reader to the first key field, where key_fields_whole
  // expects it.
  const std::string_view inner = r.text();
  if (!r.ok() || inner != type) return false;
  return key_fields_whole(type, r);
}

std::optional<std::string> public_key_line_to_install(std::string_view text) {
  auto line = normalize_public_key_line(text);
  if (!line) return std::nullopt;
  // The normalized line has exactly one space, since neither token's character set allows one.
  const auto space = line->find(' ');
  if (!is_whole_public_key_blob(std::string_view(*line).substr(0, space), std::string_view(*line).substr(space + 1)))
    return std::nullopt;
  return line;
}

}  // namespace hz
