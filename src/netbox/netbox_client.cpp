/*
 * Turns the user's NetBox settings into a client ready for requests, and builds the text of each
 * request's address. netbox_client_new normalises the address, then checks the token, and stops at
 * the first error, so a client it returns has its authorization filled in. netbox_request_url then
 * joins that client's API root, a path and the form-encoded query.
 */
#include "netbox/netbox_client.hpp"

#include "common/text.hpp"

namespace hz {
namespace {

void drop_trailing_slashes(std::string_view& s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
}

// C1 controls (U+0080..U+009F) are 0xC2 followed by 0x80..0x9F in UTF-8.
bool has_c1_control(std::string_view s) {
  // Writing the bound as i + 1 keeps an empty string from wrapping size() - 1 round to a huge
  // number.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const auto a = static_cast<unsigned char>(s[i]);
    const auto b = static_cast<unsigned char>(s[i + 1]);
    if (a == 0xc2 && b >= 0x80 && b <= 0x9f) return true;
  }
  return false;
}

}  // namespace

Result<NetboxClient> netbox_client_new(const NetboxConfig& config) {
  std::string_view address = trim_unicode(config.url);
  drop_trailing_slashes(address);
  const bool scheme_ok = address.starts_with("http://") || address.starts_with("https://");
  if (!scheme_ok || address.size() < 9) return make_error("L'adresse de NetBox doit commencer par http:// ou https://");
  // A user may give the API root itself: an address ending in "/api/" has already lost its last
  // slash, and loses "/api" here so that it is not doubled below.
  if (address.ends_with("/api")) address.remove_suffix(4);
  drop_trailing_slashes(address);

  NetboxClient client;
  client.base = std::string(address);
  client.api = client.base + "/api";
  client.insecure_tls = config.insecure_tls;

  const std::string_view token = trim_unicode(config.token.view());
  if (token.empty()) return make_error("Jeton d'API NetBox manquant");
  // Inside a trimmed token, any white space splits it into more than one field.
  if (has_control_char(token) || has_c1_control(token) || split_unicode_whitespace(token).size() != 1)
    return make_error("Jeton d'API NetBox invalide");

  // Version-2 NetBox tokens carry the "nbt_" prefix and go as a bearer token.
  const std::string_view scheme = token.starts_with("nbt_") ? "Bearer " : "Token ";
  client.authorization.append(scheme);
  client.authorization.append(token);
  return client;
}

std::string netbox_form_encode(const NetboxQuery& query) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](std::string_view s) {
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        // Bytes are encoded one at a time, so "é" (C3 A9) becomes "%C3%A9".
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xf];
      }
    }
  };
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i > 0) out += '&';
    encode(query[i].first);
    out += '=';
    encode(query[i].second);
  }
  return out;
}

std::string netbox_request_url(const NetboxClient& client, std::string_view path, const NetboxQuery& query) {
  std::string url = client.api;
  url += path;
  if (!query.empty()) {
    url += '?';
    url += netbox_form_encode(query);
  }
  return url;
}

}  // namespace hz
