/*
 * Turns an HTTP status and body into parsed JSON or one French message. netbox_reply_value handles
 * a reply that arrived: it parses a 2xx body, and for other statuses asks netbox_error_detail to
 * flatten the error JSON field by field and cut it to length. netbox_transport_message words the
 * case where no reply came, and netbox_list_results unwraps a list once it is parsed. The
 * functions share constant data only, and malformed JSON shows up as a discarded value, not as an
 * exception.
 */
#include "netbox/netbox_reply.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace hz {
namespace {

// http_reason_phrase scans these rows one by one, so their order does not affect the result; a
// code with no row, such as 306, has no phrase.
constexpr std::pair<int, std::string_view> reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

constexpr std::size_t detail_max_chars = 300;

// The first n code points of valid UTF-8 text.
std::string first_chars(std::string s, std::size_t n) {
  // i is a byte offset that moves one sequence per counted character, and by at least one byte so
  // the loop cannot stall. With n = 2, "été" takes i to 2, then 3, and "ét" is kept.
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += std::max<std::size_t>(1, utf8_sequence_at(s, i));
  s.resize(std::min(i, s.size()));
  return s;
}

// Only A to Z change; other bytes pass through as they are, so UTF-8 sequences stay whole and the
// locale plays no part.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Indent -1 keeps the value on one line. Strings keep their JSON quotes here, so netbox_field_text
// reads strings with get instead.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string_view> http_reason_phrase(int status) {
  const auto* it = std::find_if(std::begin(reason_phrases), std::end(reason_phrases),
                                [&](const auto& p) { return p.first == status; });
  if (it == std::end(reason_phrases)) return std::nullopt;
  return it->second;
}

std::string http_status_text(int status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status).value_or("<unknown status code>"));
}

// A string is shown bare, an array as its elements joined by spaces, anything else as JSON: key
// "name" with ["too long", 5] gives "name : too long 5". The key "detail" gets no prefix.
std::string netbox_field_text(std::string_view key, const nlohmann::json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) text += ' ';
      text += value[i].is_string() ? value[i].get<std::string>() : json_text(value[i]);
    }
  } else {
    text = json_text(value);
  }
  if (key == "detail") return text;
  return std::string(key) + " : " + text;
}

std::optional<std::string> netbox_error_detail(std::string_view body) {
  // With exceptions turned off, a body that is not JSON, such as an HTML error page, comes back
  // discarded and yields no detail.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  std::string text;
  if (parsed.is_object()) {
    bool first = true;
    for (const auto& [key, value] : parsed.items()) {
      if (!first) text += " ; ";
      first = false;
      text += netbox_field_text(key, value);
    }
  } else {
    text = json_text(parsed);
  }
  // Strings inside a parsed body may still hold bytes that are not UTF-8; count on clean text.
  text = first_chars(utf8_lossy(text), detail_max_chars);
  // An empty object ends up here with no text; returning none lets netbox_reply_value use its
  // default wording or leave out the separator.
  if (text.empty()) return std::nullopt;
  return text;
}

Result<nlohmann::json> netbox_reply_value(int status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    // Blankness is tested before parsing because an empty text is not valid JSON: a 204 would
    // otherwise be reported as an unexpected reply.
    if (trim_unicode(body).empty()) return nlohmann::json(nullptr);
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return make_error(std::string(netbox_unexpected_reply));
    return parsed;
  }
  const auto detail = netbox_error_detail(body);
  if (status == 400) return make_error("NetBox a refusé la demande : " + detail.value_or("requête invalide"));
  if (status == 401 || status == 403) {
    std::string m = "NetBox refuse l'accès (" + http_status_text(status) +
                    ") : vérifiez le jeton et ses droits (lecture/écriture IPAM et étiquettes)";
    if (detail) m += " — " + *detail;
    return make_error(std::move(m));
  }
  if (status == 404) return make_error("API NetBox introuvable à cette adresse (404)");
  // Statuses without a branch of their own end here, 3xx and 5xx alike: a 502 with an HTML body
  // gives "Erreur NetBox 502 Bad Gateway", with no detail after it.
  std::string m = "Erreur NetBox " + http_status_text(status);
  if (detail) m += " : " + *detail;
  return make_error(std::move(m));
}

std::string netbox_transport_message(bool timed_out, std::string_view text) {
  // The timeout is tested first, so the error text is ignored once the limit has passed.
  if (timed_out) return "NetBox ne répond pas (délai dépassé)";
  if (lower_ascii(text).find("certificate") != std::string::npos)
    return "Certificat TLS de NetBox refusé — s'il est auto-signé, cochez « Accepter un certificat auto-signé »";
  return "NetBox injoignable : " + std::string(text);
}

Result<std::vector<nlohmann::json>> netbox_list_results(const nlohmann::json& reply) {
  if (!reply.is_object()) return make_error(std::string(netbox_unexpected_reply));
  const auto it = reply.find("results");
  if (it == reply.end() || !it->is_array()) return make_error(std::string(netbox_unexpected_reply));
  // The elements are copied, so the list does not depend on the reply staying alive; their own
  // shape is not checked here.
  return std::vector<nlohmann::json>(it->begin(), it->end());
}

}  // namespace hz
