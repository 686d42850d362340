// The pure rules of an RDP connection attempt and the reading of the server's X.224 confirm.
#include <gtest/gtest.h>

#include "rdp/rdp_connect_rules.hpp"
#include "rdp/x224.hpp"

namespace hz {
namespace {

// Checks the side-effect-free steps of an RDP connection attempt with tables of inputs and
// expected results. A target record is tested by the credential guard, then turned into a
// connector configuration with the user name split and the offered protocols set by the security
// mode. The confirm parser is fed hand-built byte strings, and the failure codes it reads are the
// ones the error mapping turns into French texts. The tests share no state and open no socket, so
// they can run in any order.
TEST(RdpDesktopSize, WidthIsHeldAndMadeEvenHeightOnlyHeldScaleKeptIn100To500) {
  // Width is held to 200..4096 and an odd value then loses one pixel: 1281 gives 1280, while 65535
  // stops at 4096.
  const std::pair<std::uint16_t, std::uint16_t> widths[] = {{0, 200},      {199, 200},   {201, 200},  {1281, 1280},
                                                            {1025, 1024},  {4096, 4096}, {4097, 4096}, {65535, 4096}};
  for (auto [in, out] : widths) EXPECT_EQ(rdp_request_width(in), out) << in;
  // Height has the same limits but may stay odd, so 801 and 1025 come back unchanged.
  const std::pair<std::uint16_t, std::uint16_t> heights[] = {{199, 200}, {1025, 1025}, {4097, 4096}, {801, 801}};
  for (auto [in, out] : heights) EXPECT_EQ(rdp_request_height(in), out) << in;
  // A scale out of range is not pulled to the nearest limit: 99 and 501 both become 0, the same
  // answer as an absent scale.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> scales[] = {
      {std::nullopt, 0}, {99, 0}, {100, 100}, {250, 250}, {500, 500}, {501, 0}, {0, 0}};
  for (auto [in, out] : scales) EXPECT_EQ(rdp_request_scale(in), out) << in.value_or(-1);
}

TEST(RdpFrameRate, AbsentIsThirtyOtherwiseHeldToFiveSixty) {
  // Only an absent rate gives 30. An explicit 0 counts as a value and is raised to the lower
  // limit, 5.
  const std::pair<std::optional<std::uint8_t>, std::uint8_t> cases[] = {
      {std::nullopt, 30}, {0, 5}, {5, 5}, {6, 6}, {60, 60}, {61, 60}, {200, 60}, {255, 60}};
  for (auto [in, out] : cases) EXPECT_EQ(rdp_frame_rate(in), out);
}

TEST(RdpUserName, SplitsAtTheFirstBackslashOnlyBetweenTwoParts) {
  struct Case {
    const char* in;
    std::optional<std::string> domain;
    std::string user;
  };
  // A split needs text on both sides of the first backslash, otherwise the whole input stays the
  // user name. Later backslashes belong to the user (a\b\c gives a and b\c), the u@d form is not
  // split, and spaces are kept.
  const Case cases[] = {
      {"D\\u", "D", "u"},      {"\\u", std::nullopt, "\\u"}, {"u\\", std::nullopt, "u\\"}, {"a\\b\\c", "a", "b\\c"},
      {"u@d", std::nullopt, "u@d"}, {"plain", std::nullopt, "plain"}, {"", std::nullopt, ""},
      {" D \\ u ", " D ", " u "},
  };
  for (const auto& c : cases) {
    auto s = split_rdp_username(c.in);
    EXPECT_EQ(s.domain, c.domain) << c.in;
    EXPECT_EQ(s.user, c.user) << c.in;
  }
}

TEST(RdpCredentialGuard, AppliesToAutoAndNlaOnly) {
  struct Case {
    RdpSecurityMode mode;
    const char* user;
    const char* password;
    bool passes;
  };
  // Tls mode passes with both fields empty. In the other modes a user name made only of spaces,
  // tabs or no-break spaces counts as missing, but a password of three spaces is accepted because
  // passwords are not trimmed.
  const Case cases[] = {
      {RdpSecurityMode::Tls, "", "", true},       {RdpSecurityMode::Auto, "", "", false},
      {RdpSecurityMode::Nla, "", "", false},      {RdpSecurityMode::Auto, "u", "p", true},
      {RdpSecurityMode::Nla, " \t\u00A0", "p", false}, {RdpSecurityMode::Auto, "u", "   ", true},
      {RdpSecurityMode::Nla, "u", "", false},     {RdpSecurityMode::Auto, "  u  ", "p", true},
  };
  for (const auto& c : cases) {
    RdpTarget t;
    t.security = c.mode;
    t.username = c.user;
    t.password = SecretString(c.password);
    auto r = rdp_credential_guard(t);
    EXPECT_EQ(r.ok(), c.passes) << to_text(c.mode) << " '" << c.user << "' '" << c.password << "'";
    if (!r.ok()) {
      EXPECT_EQ(r.message(), "Aucun identifiant — renseignez la fiche");
    }
  }
}

TEST(RdpConnectorConfig, OffersTheProtocolsOfTheModeAndTheFixedClientSettings) {
  RdpTarget t;
  t.username = "CORP\\alice";
  t.password = SecretString("pw");
  t.clipboard = true;
  // Columns are mode, TLS offered, NLA offered. Only Auto offers both.
  const std::tuple<RdpSecurityMode, bool, bool> modes[] = {
      {RdpSecurityMode::Auto, true, true}, {RdpSecurityMode::Nla, false, true}, {RdpSecurityMode::Tls, true, false}};
  for (auto [mode, tls, nla] : modes) {
    t.security = mode;
    auto c = build_rdp_connector_config(t, 1280, 800, 150);
    EXPECT_EQ(c.offer_tls, tls) << to_text(mode);
    EXPECT_EQ(c.offer_nla, nla) << to_text(mode);
  }
  // The target still holds Tls from the last turn of the loop. Scale 0 must reach the
  // configuration unchanged.
  auto c = build_rdp_connector_config(t, 1280, 800, 0);
  EXPECT_EQ(c.credentials.domain, std::optional<std::string>("CORP"));
  EXPECT_EQ(c.credentials.user, "alice");
  EXPECT_EQ(c.password.view(), "pw");
  EXPECT_EQ(c.client_name, "halvex-remote");
  EXPECT_EQ(c.client_dir, "C:\\Windows\\System32\\mstscax.dll");
  EXPECT_EQ(c.performance_flags, 0x87u);
  EXPECT_EQ(c.keyboard_type, 4u);
  EXPECT_EQ(c.keyboard_function_keys, 12u);
  EXPECT_FALSE(c.audio_playback);
  EXPECT_TRUE(c.clipboard);
  EXPECT_EQ(c.scale, 0u);
}

TEST(RdpOpenOptions, ReadsWholeNumbersInRangeAndIgnoresOtherKeys) {
  using Json = nlohmann::json;
  // A null scale reads as absent, and the unknown key x does not fail the parse.
  auto ok = read_rdp_open_options(Json::parse(R"({"connectionId":"c","width":1280,"height":800,"scale":null,"x":1})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->width, 1280);
  EXPECT_FALSE(ok->scale.has_value());
  // Each text breaks one rule: missing id, width above 16 bits, 1.0 (a JSON float even though its
  // value is whole), negative height, fractional scale, and an id that is not a string.
  for (const char* bad : {R"({"width":1,"height":1})", R"({"connectionId":"c","width":65536,"height":1})",
                          R"({"connectionId":"c","width":1.0,"height":1})", R"({"connectionId":"c","width":1,"height":-1})",
                          R"({"connectionId":"c","width":1,"height":1,"scale":1.5})", R"({"connectionId":1,"width":1,"height":1})"})
    EXPECT_FALSE(read_rdp_open_options(Json::parse(bad)).ok()) << bad;
}

TEST(RdpErrorTexts, NegotiationCodesAndTcpErrorsHaveTheirOwnTexts) {
  using K = RdpConnectFailure::Kind;
  EXPECT_EQ(map_rdp_connect_error({K::negotiation_refused, 1, ""}),
            "Le serveur exige TLS. Réglez « Sécurité » sur « Automatique » ou « TLS sans NLA ».");
  EXPECT_EQ(map_rdp_connect_error({K::negotiation_refused, 2, ""}),
            "Le serveur n'accepte que la sécurité RDP standard (RC4), non prise en charge.");
  EXPECT_EQ(map_rdp_connect_error({K::negotiation_refused, 3, ""}), "Le serveur n'a pas de certificat TLS valide.");
  EXPECT_EQ(map_rdp_connect_error({K::negotiation_refused, 5, ""}),
            "Le serveur exige l'authentification NLA (CredSSP). Réglez « Sécurité » sur « NLA requis » dans la fiche.");
  // A code without its own text falls back to the general sentence, which ends with the detail
  // string passed in.
  EXPECT_EQ(map_rdp_connect_error({K::negotiation_refused, 99, "code 99"}), "Négociation RDP refusée : code 99");
  EXPECT_EQ(map_rdp_connect_error({K::access_denied, 0, "x"}),
            "Authentification refusée (NLA) — vérifiez l'identifiant (DOMAINE\\utilisateur) et le mot de passe");
  EXPECT_EQ(map_rdp_connect_error({K::other, 0, "boom"}), "Échec de la connexion RDP : boom");
  EXPECT_EQ(map_rdp_tcp_error(std::make_error_code(std::errc::connection_refused)), "Connexion refusée (port fermé ?)");
  EXPECT_EQ(map_rdp_tcp_error(std::make_error_code(std::errc::timed_out)), "Hôte injoignable (délai dépassé)");
  EXPECT_TRUE(map_rdp_tcp_error(std::make_error_code(std::errc::network_unreachable)).starts_with("Connexion impossible : "));
}

TEST(RdpCertificateFingerprint, IsTheSha256OfTheDerInUpperCaseHexPairs) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // This is the published SHA-256 test vector for "abc", so the expected text does not depend on
  // the code under test.
  EXPECT_EQ(certificate_fingerprint_text(abc),
            "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
  // Empty input still has a 32-byte digest: 64 hex digits plus 31 colons make 95 characters.
  EXPECT_EQ(certificate_fingerprint_text({}).size(), 95u);
}

// Builds a 19-byte confirm: a 4-byte TPKT header whose big-endian length is 0x13, the X.224 length
// byte 0x0E for the 14 bytes after it, then an 8-byte negotiation part. That part's length and
// value are little-endian, unlike the TPKT length.
std::vector<std::uint8_t> confirm(std::uint8_t type, std::uint32_t value) {
  return {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, type, 0x00, 0x08, 0x00,
          static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

TEST(X224Confirm, ReadsTheSelectedProtocolOrTheFailureCodeOnceTheTpktIsWhole) {
  using S = X224Confirm::State;
  using K = X224Confirm::Kind;
  auto rsp = confirm(2, kRdpProtocolHybrid);
  // Every strict prefix, from 0 to 18 bytes, must ask for more data instead of failing, since TCP
  // may deliver the reply in pieces.
  for (std::size_t n = 0; n < rsp.size(); ++n)
    EXPECT_EQ(parse_x224_confirm(std::span(rsp).first(n)).state, S::incomplete) << n;
  auto r = parse_x224_confirm(rsp);
  EXPECT_EQ(r.state, S::confirm);
  EXPECT_EQ(r.kind, K::selected);
  EXPECT_EQ(r.value, kRdpProtocolHybrid);
  EXPECT_EQ(r.length, 19u);
  for (std::uint32_t code : {1u, 2u, 3u, 5u, 99u}) {
    auto f = parse_x224_confirm(confirm(3, code));
    EXPECT_EQ(f.kind, K::failure);
    EXPECT_EQ(f.value, code);
  }
  // A confirm without a negotiation part: 4 + 1 + 6 = 11 bytes. It is still a valid confirm, only
  // with kind none.
  const std::vector<std::uint8_t> plain = {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00};
  EXPECT_EQ(parse_x224_confirm(plain).kind, K::none);
  EXPECT_EQ(parse_x224_confirm(plain).state, S::confirm);
  auto not_cc = rsp;
  not_cc[5] = 0xF0;
  EXPECT_EQ(parse_x224_confirm(not_cc).state, S::malformed);
  // Five bytes that do not start with the TPKT version 3 are rejected at once, not reported as
  // incomplete.
  EXPECT_EQ(parse_x224_confirm(std::vector<std::uint8_t>{0x16, 0x03, 0x01, 0x00, 0x10}).state, S::malformed);
}

}  // namespace
}  // namespace hz
