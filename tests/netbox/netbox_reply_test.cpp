// How each NetBox reply and transport failure becomes a value or one French message.
#include <gtest/gtest.h>

#include "netbox/netbox_reply.hpp"

namespace hz {
namespace {

// Calls the reply and transport functions directly with literal statuses, bodies and error texts,
// so no server or runtime is involved. The checks go from whole replies, which become a JSON value
// or one message, down to the pieces of such a message: reason phrase, detail text and single
// field. Messages are compared word for word, so a change of wording must be made here as well.
// This constant is the 403 message without detail, which the table also extends with one.
constexpr std::string_view denied =
    "NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton et ses droits (lecture/écriture IPAM et étiquettes)";

TEST(NetboxReply, StatusAndBodyGiveTheirMessage) {
  // Members appear in key order because nlohmann::json sorts object keys: tags, vrf, status comes
  // out as status, tags, vrf. Array elements are joined by spaces, strings without quotes and
  // other values as JSON, so [{"id":1},7,null] reads {"id":1} 7 null. A 404 drops even a JSON
  // detail, and a 400 without usable detail falls back to a fixed text.
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {400, R"j({"address":["a","b"],"detail":"x"})j", "NetBox a refusé la demande : address : a b ; x"},
      {400, "<html>Bad</html>", "NetBox a refusé la demande : requête invalide"},
      {400, "{}", "NetBox a refusé la demande : requête invalide"},
      {400, "", "NetBox a refusé la demande : requête invalide"},
      {400, R"j({"tags":[{"id":1},7,null],"vrf":null,"status":true})j",
       R"(NetBox a refusé la demande : status : true ; tags : {"id":1} 7 null ; vrf : null)"},
      {401, R"j({"detail":"Invalid token"})j",
       "NetBox refuse l'accès (401 Unauthorized) : vérifiez le jeton et ses droits (lecture/écriture IPAM et "
       "étiquettes) — Invalid token"},
      {403, R"j({"detail":"You do not have permission."})j", std::string(denied) + " — You do not have permission."},
      {403, "<html><body>Forbidden</body></html>", std::string(denied)},
      {404, R"j({"detail":"Not found."})j", "API NetBox introuvable à cette adresse (404)"},
      {404, "<html>404</html>", "API NetBox introuvable à cette adresse (404)"},
      {500, R"j("boom")j", R"(Erreur NetBox 500 Internal Server Error : "boom")"},
      {500, "<html>Server Error</html>", "Erreur NetBox 500 Internal Server Error"},
      {502, "", "Erreur NetBox 502 Bad Gateway"},
      {405, R"j({"detail":"Method \"DELETE\" not allowed."})j",
       R"(Erreur NetBox 405 Method Not Allowed : Method "DELETE" not allowed.)"},
      {302, "", "Erreur NetBox 302 Found"},
      {499, "[1,2]", "Erreur NetBox 499 <unknown status code> : [1,2]"},
  };
  for (const auto& c : cases) {
    const auto r = netbox_reply_value(c.status, c.body);
    // Every row is a failure, the 302 included; the assertion also guards the message() call
    // below.
    ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
    EXPECT_EQ(r.message(), c.message) << c.status << " " << c.body;
  }
}

TEST(NetboxReply, SuccessIsJsonOrNullAndAnHtmlPageIsUnexpected) {
  // A blank body counts as JSON null instead of a parse error, so a success without content, such
  // as a 204, stays a success.
  EXPECT_EQ(netbox_reply_value(200, "")->dump(), "null");
  EXPECT_EQ(netbox_reply_value(204, " \r\n\t")->dump(), "null");
  EXPECT_EQ(netbox_reply_value(201, R"j({"id":5,"address":"10.0.0.1/24"})j").value()["id"], 5);
  EXPECT_EQ(netbox_reply_value(200, R"j({"netbox-version":"4.1.3"})j").value()["netbox-version"], "4.1.3");
  // An HTML page, JSON cut off midway and plain text all fail to parse, and all give the same
  // message despite the 200 status.
  for (const char* body : {"<!DOCTYPE html><html></html>", "{\"results\":", "OK"}) {
    const auto r = netbox_reply_value(200, body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.message(), netbox_unexpected_reply) << body;
  }
}

TEST(NetboxReply, ReasonPhrasesComeFromTheStandardTable) {
  EXPECT_EQ(http_status_text(403), "403 Forbidden");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(504), "504 Gateway Timeout");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  // The phrase look-up returns nothing for an unknown code; http_status_text is where the
  // "<unknown status code>" text appears.
  EXPECT_FALSE(http_reason_phrase(299).has_value());
}

TEST(NetboxErrorDetail, CutsAtThreeHundredCharactersOnACharacterBoundary) {
  // 299 ASCII letters then "é" (two bytes) then more: the cut keeps the whole "é".
  const std::string text = std::string(299, 'a') + "é" + "zzzz";
  // The text goes through dump() so that the function receives a well-formed JSON body, as from a
  // server.
  const auto detail = netbox_error_detail(nlohmann::json{{"detail", text}}.dump());
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(*detail, std::string(299, 'a') + "é");

  // "€" takes three bytes in UTF-8, so these 400 characters are 1200 bytes. The cut leaves 300
  // characters, 900 bytes; a limit counted in bytes would have left only 100 characters.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "€";
  const auto cut = netbox_error_detail(nlohmann::json{{"detail", wide}}.dump());
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 300u * 3);

  // Exactly 300 characters is still within the limit, so nothing is cut or added.
  const std::string exact(300, 'b');
  EXPECT_EQ(netbox_error_detail(nlohmann::json{{"detail", exact}}.dump()), exact);
}

TEST(NetboxErrorDetail, NoDetailForNonJsonOrEmptyObject) {
  EXPECT_FALSE(netbox_error_detail("").has_value());
  EXPECT_FALSE(netbox_error_detail("<html></html>").has_value());
  EXPECT_FALSE(netbox_error_detail("{}").has_value());
  // A bare empty string still counts as a detail and keeps its quotes as JSON, whereas an empty
  // "detail" member on the next line counts as none.
  EXPECT_EQ(netbox_error_detail(R"j("")j"), R"j("")j");
  EXPECT_EQ(netbox_error_detail(R"j({"detail":""})j"), std::nullopt);
}

TEST(NetboxFieldText, DetailMemberHasNoNameAndArraysJoinBySpace) {
  // The "detail" member is shown without its name; other members get "name : " in front.
  EXPECT_EQ(netbox_field_text("detail", "x"), "x");
  EXPECT_EQ(netbox_field_text("address", nlohmann::json::array({"a", "b"})), "address : a b");
  EXPECT_EQ(netbox_field_text("n", 3), "n : 3");
  EXPECT_EQ(netbox_field_text("o", nlohmann::json{{"k", "v"}}), R"j(o : {"k":"v"})j");
  // An empty array joins to nothing, and "detail" adds no name, so the whole text is empty.
  EXPECT_EQ(netbox_field_text("detail", nlohmann::json::array()), "");
}

TEST(NetboxTransport, TimeOutCertificateAndOtherFailures) {
  // When the time-out flag is set, the transport's own text is not shown.
  EXPECT_EQ(netbox_transport_message(true, "Timeout was reached"), "NetBox ne répond pas (délai dépassé)");
  const std::string cert =
      "Certificat TLS de NetBox refusé — s'il est auto-signé, cochez « Accepter un certificat auto-signé »";
  // The certificate case is recognised by a word in the error text, whatever its letter case:
  // "Certificate" here, "CERTIFICATE" on the next line.
  EXPECT_EQ(netbox_transport_message(false, "SSL peer Certificate or SSH remote key was not OK"), cert);
  EXPECT_EQ(netbox_transport_message(false, "erreur TLS : self-signed CERTIFICATE in chain"), cert);
  // Other failures keep the transport's text after a fixed prefix.
  EXPECT_EQ(netbox_transport_message(false, "Couldn't connect to server : Connection refused"),
            "NetBox injoignable : Couldn't connect to server : Connection refused");
}

TEST(NetboxList, ResultsArrayOrUnexpected) {
  // Only the "results" array is returned; "count" and "next" play no part in the result.
  const auto ok = netbox_list_results(nlohmann::json::parse(R"j({"count":2,"next":"x","results":[{"id":1},{"id":2}]})j"));
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1]["id"], 2);
  // All four bodies are valid JSON with the wrong shape: null, a bare array, "results" as an
  // object, and no "results" at all.
  for (const char* body : {"null", "[]", R"j({"results":{}})j", R"({"count":0})"}) {
    const auto r = netbox_list_results(nlohmann::json::parse(body));
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.message(), netbox_unexpected_reply);
  }
}

}  // namespace
}  // namespace hz
