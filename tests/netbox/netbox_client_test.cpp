// Building the client from the vault's NetBox settings, and the address of one request.
#include <gtest/gtest.h>

#include "netbox/netbox_client.hpp"

namespace hz {
namespace {

constexpr std::string_view bad_address = "L'adresse de NetBox doit commencer par http:// ou https://";

// The default token is an accepted one, so a test that passes just a URL can be refused only for
// its address.
NetboxConfig config(std::string url, std::string token = "abc123", bool insecure = false) {
  NetboxConfig c;
  c.url = std::move(url);
  c.token = SecretString(token);
  c.insecure_tls = insecure;
  return c;
}

TEST(NetboxClientNew, AddressGivesTheSameBaseWithOrWithoutApiAndSlashes) {
  struct Case {
    std::string url;
    std::string base;
  } cases[] = {
      {"https://netbox.example.org", "https://netbox.example.org"},
      {"https://netbox.example.org/", "https://netbox.example.org"},
      {"https://netbox.example.org/api", "https://netbox.example.org"},
      {"https://netbox.example.org/api/", "https://netbox.example.org"},
      {"  https://netbox.example.org/api//  ", "https://netbox.example.org"},
      {"https://netbox.example.org//api///", "https://netbox.example.org"},
      {"http://10.0.0.5:8000/netbox/api", "http://10.0.0.5:8000/netbox"},
      {"https://netbox.example.org/API", "https://netbox.example.org/API"},
      {"https://netbox.example.org/Api/", "https://netbox.example.org/Api"},
      {"http://ab", "http://ab"},
      {"https://a", "https://a"},
  };
  for (const auto& c : cases) {
    const auto client = netbox_client_new(config(c.url));
    // Stops the test before a refused client is dereferenced below.
    ASSERT_TRUE(client.ok()) << c.url << " : " << client.message();
    EXPECT_EQ(client->base, c.base) << c.url;
    // The API root is rebuilt from the base, so an address ending in /API gives /API/api.
    EXPECT_EQ(client->api, c.base + "/api") << c.url;
  }
}

TEST(NetboxClientNew, AddressWithoutSchemeOrTooShortIsRefused) {
  for (const char* url : {"", "   ", "http://", "https://", "https:///", "http://a", "ftp://netbox.example.org",
                          "netbox.example.org", "HTTPS://netbox.example.org", "file:///etc/passwd"}) {
    const auto client = netbox_client_new(config(url));
    ASSERT_FALSE(client.ok()) << url;
    EXPECT_EQ(client.message(), bad_address) << url;
  }
}

// Both values are bad here, so the message shows which check runs first.
TEST(NetboxClientNew, AddressIsCheckedBeforeTheToken) {
  const auto client = netbox_client_new(config("netbox", ""));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.message(), bad_address);
}

// Trimming covers Unicode spaces such as U+00A0 as well as ASCII ones. A trimmed token that starts
// with exactly "nbt_" gets Bearer, even with nothing after it; "nbt", "NBT_abc" and "xnbt_abc" get
// Token.
TEST(NetboxClientNew, TokenIsTrimmedAndChoosesItsScheme) {
  struct Case {
    std::string token;
    std::string authorization;
  } cases[] = {
      {"0123456789abcdef", "Token 0123456789abcdef"},
      {"  0123456789abcdef\t\n", "Token 0123456789abcdef"},
      {"\u00a0abc\u00a0", "Token abc"},
      {"nbt_AbC.123", "Bearer nbt_AbC.123"},
      {"nbt_", "Bearer nbt_"},
      {"nbt", "Token nbt"},
      {"NBT_abc", "Token NBT_abc"},
      {"xnbt_abc", "Token xnbt_abc"},
  };
  for (const auto& c : cases) {
    const auto client = netbox_client_new(config("https://nb.example", c.token));
    ASSERT_TRUE(client.ok()) << c.token << " : " << client.message();
    EXPECT_EQ(client->authorization.view(), c.authorization) << c.token;
  }
}

// Trimming comes first, so a token made of blanks counts as missing, not invalid. What remains may
// hold no space or control character, including U+0085, U+0090 and DEL; a line break left in would
// split the authorization value in two.
TEST(NetboxClientNew, EmptyTokenIsMissingAndInnerSpaceOrControlIsInvalid) {
  struct Case {
    // A std::string, since one row holds a NUL: its explicit length of 7 keeps "def", which a
    // plain literal would lose.
    std::string token;
    std::string_view message;
  } cases[] = {
      {"", "Jeton d'API NetBox manquant"},
      {"   \t ", "Jeton d'API NetBox manquant"},
      {"\u00a0\u3000", "Jeton d'API NetBox manquant"},
      {"abc def", "Jeton d'API NetBox invalide"},
      {"abc\tdef", "Jeton d'API NetBox invalide"},
      {"abc\u00a0def", "Jeton d'API NetBox invalide"},
      {"abc\u2003def", "Jeton d'API NetBox invalide"},
      {"abc\u0085def", "Jeton d'API NetBox invalide"},
      {"abc\u0090def", "Jeton d'API NetBox invalide"},
      {std::string("abc\0def", 7), "Jeton d'API NetBox invalide"},
      {"abc\x7f" "def", "Jeton d'API NetBox invalide"},
      {"nbt_abc\r\nX-Injected: 1", "Jeton d'API NetBox invalide"},
  };
  for (const auto& c : cases) {
    const auto client = netbox_client_new(config("https://nb.example", c.token));
    ASSERT_FALSE(client.ok()) << c.token;
    EXPECT_EQ(client.message(), c.message) << c.token;
  }
}

// Both values are tried, so a client with a fixed setting would fail one of the two lines.
TEST(NetboxClientNew, CertificateChoiceIsCarriedOver) {
  EXPECT_TRUE(netbox_client_new(config("https://nb.example", "t", true))->insecure_tls);
  EXPECT_FALSE(netbox_client_new(config("https://nb.example", "t", false))->insecure_tls);
}

// Text is encoded by UTF-8 byte, so "É" becomes %C3%89. A space becomes +, hence a real + must
// become %2B. The signs - _ . * stay as they are while ~ turns into %7E. Pairs keep their given
// order; an empty query adds no question mark, but a pair of empty strings still gives "?=".
TEST(NetboxRequestUrl, QueryIsFormEncodedWithPlusForSpaces) {
  const auto client = netbox_client_new(config("https://nb.example/api/")).value();
  struct Case {
    NetboxQuery query;
    std::string url;
  } cases[] = {
      {{}, "https://nb.example/api/ipam/ip-addresses/"},
      {{{"limit", "1"}}, "https://nb.example/api/ipam/ip-addresses/?limit=1"},
      {{{"name", "Équipe Réseau"}, {"limit", "50"}},
       "https://nb.example/api/ipam/ip-addresses/?name=%C3%89quipe+R%C3%A9seau&limit=50"},
      {{{"address", "fe80::1"}}, "https://nb.example/api/ipam/ip-addresses/?address=fe80%3A%3A1"},
      {{{"q", "a&b=c+d/e?f#g%"}}, "https://nb.example/api/ipam/ip-addresses/?q=a%26b%3Dc%2Bd%2Fe%3Ff%23g%25"},
      {{{"k", "A-Z_a.z*09~"}}, "https://nb.example/api/ipam/ip-addresses/?k=A-Z_a.z*09%7E"},
      {{{"", ""}}, "https://nb.example/api/ipam/ip-addresses/?="},
  };
  for (const auto& c : cases) EXPECT_EQ(netbox_request_url(client, "/ipam/ip-addresses/", c.query), c.url);
}

}  // namespace
}  // namespace hz
