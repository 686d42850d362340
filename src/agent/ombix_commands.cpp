/*
 * Prepares requests to the agent server, sends them through ombix_call and reduces the replies to
 * what callers need. Ids are checked before they become part of a path, and labels and roles are
 * cleaned before they enter a body. ombix_request takes a free method and path and so goes through
 * a route list, while the other calls build on narrower inputs. A failed call comes back as an
 * error, with register_machine adding its own prefix.
 */
#include "agent/ombix_commands.hpp"

#include <utility>
#include <vector>

#include "agent/ombix_client.hpp"
#include "common/unicode_case.hpp"

namespace hz {

namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Without "/", ".", "?" or "%" in the set, an id placed in a path stays a single segment and
// cannot start a query.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!id_char(c)) return false;
  return true;
}

// Yields at least one segment, even for an empty path, so callers may read the first. A trailing
// "/" adds an empty segment: "/chat/conversations/" gives three, and valid_id then refuses the
// last. The views point into path.
std::vector<std::string_view> segments_of(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> out;
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::u32string trim_points(std::u32string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && unicode_white_space(s[b])) ++b;
  while (e > b && unicode_white_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool control_point(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool valid_machine_id(std::string_view id) { return valid_id(id); }

Status check_machine_id(std::string_view id) {
  if (!valid_id(id)) return make_error("identifiant de machine invalide");
  return {};
}

// Decides by depth, then by exact segment. "/chat/conversations/ab-1/messages" has four segments
// and passes for POST only; "/status?x=1" fails because the query stays part of the segment.
bool ombix_route_allowed(std::string_view method, std::string_view path) {
  const auto s = segments_of(path);
  const bool get = method == "GET", post = method == "POST";
  if (s.size() == 1) return get && s[0] == "status";
  if (s.size() < 2 || s[0] != "chat" || s[1] != "conversations") return false;
  if (s.size() == 2) return get || post;
  if (!valid_id(s[2])) return false;
  if (s.size() == 3) return get;
  if (s.size() == 4) return post && (s[3] == "messages" || s[3] == "save-to-notes");
  return false;
}

// Replaces refused characters one for one, so "web/01" becomes "web-01".
std::string sanitize_agent_label(std::string_view label) {
  std::u32string points = trim_points(utf8_code_points(label));
  for (char32_t& c : points) {
    const bool kept = unicode_alphabetic_or_numeric(c) || c == U' ' || c == U'.' || c == U'_' || c == U'-' ||
                      c == U'(' || c == U')';
    if (!kept) c = U'-';
  }
  // Counts code points, not bytes, so no UTF-8 sequence is split. The leading cut comes afterwards
  // and also removes dashes made above: "/srv" becomes "-srv", then "srv".
  if (points.size() > 100) points.resize(100);
  std::size_t start = 0;
  while (start < points.size() && !unicode_alphabetic_or_numeric(points[start])) ++start;
  points.erase(0, start);
  if (points.empty()) return "machine";
  return utf8_from_code_points(points);
}

// No value means that the role is absent or blank, and register_machine then leaves the key out of
// its body.
std::optional<std::string> clean_agent_role(const std::optional<std::string>& role) {
  if (!role) return std::nullopt;
  std::u32string points = trim_points(utf8_code_points(*role));
  if (points.empty()) return std::nullopt;
  std::u32string kept;
  for (char32_t c : points) {
    // Skipped before the length test, so control characters do not use up the 200 code points.
    if (control_point(c)) continue;
    if (kept.size() == 200) break;
    kept.push_back(c);
  }
  return utf8_from_code_points(kept);
}

// The three keys are present whatever the reply holds, with null for a missing one or for a reply
// that is not an object.
Json machine_status_of(const Json& reply) {
  Json out = Json::object();
  for (const char* key : {"status", "hostname", "os"}) {
    if (reply.is_object() && reply.contains(key)) out[key] = reply[key];
    else out[key] = nullptr;
  }
  return out;
}

Json claimed_member(const Json& reply, std::string_view member) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(member);
  return it == reply.end() ? Json(nullptr) : *it;
}

asio::awaitable<Result<RegisteredMachine>> register_machine(SyncApp app, std::string connection_id, std::string name,
                                                            std::optional<std::string> role) {
  RegisteredMachine m;
  // The cleaned name is both sent and returned, so the caller sees the label the server was given.
  m.name = sanitize_agent_label(name);
  Json body = {{"name", m.name}, {"connectionId", std::move(connection_id)}};
  if (auto r = clean_agent_role(role)) body["role"] = std::move(*r);
  std::string method = "POST", path = "/machines";
  std::optional<Json> sent = std::move(body);
  auto reply = co_await ombix_call(app, std::move(method), std::move(path), std::move(sent));
  if (!reply) co_return make_error("Inscription dans Ombix impossible : " + reply.message());
  const Json& v = *reply;
  const Json* id = nullptr;
  if (v.is_object() && v.contains("machine") && v["machine"].is_object() && v["machine"].contains("id"))
    id = &v["machine"]["id"];
  // The id comes from the server but gets the same check as a caller's, since the other calls
  // accept only ids of this form.
  if (!id || !id->is_string() || !valid_id(id->get_ref<const std::string&>()))
    co_return make_error("Réponse d'Ombix incomplète");
  // id points into the reply, so it must be copied before the next line moves the reply away.
  m.id = id->get<std::string>();
  m.reply = std::move(reply).value();
  co_return m;
}

asio::awaitable<Result<Json>> ombix_request(SyncApp app, std::string method, std::string path, Json body) {
  if (!ombix_route_allowed(method, path)) co_return make_error("Route Ombix non autorisée");
  std::optional<Json> sent;
  // A JSON null means no body at all, rather than the text "null".
  if (!body.is_null()) sent = std::move(body);
  co_return co_await ombix_call(app, std::move(method), std::move(path), std::move(sent));
}

asio::awaitable<Result<Json>> ombix_claim(SyncApp app, std::string route, std::string member) {
  std::string method = "POST";
  std::optional<Json> body = Json::object();
  auto reply = co_await ombix_call(app, std::move(method), std::move(route), std::move(body));
  if (!reply) co_return reply.error();
  co_return claimed_member(*reply, member);
}

// Wraps the array as {"results": [...]} and drops the server's reply: success is null.
asio::awaitable<Result<Json>> ombix_report_operations(SyncApp app, Json results) {
  if (!results.is_array()) co_return make_error("résultats invalides");
  std::string method = "POST", path = "/remote/operations/results";
  std::optional<Json> body = Json{{"results", std::move(results)}};
  auto reply = co_await ombix_call(app, std::move(method), std::move(path), std::move(body));
  if (!reply) co_return reply.error();
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> ombix_machine_status(SyncApp app, std::string machine_id) {
  // Checked before the id is joined to the path below, so a malformed one ends here without a
  // request.
  if (auto c = check_machine_id(machine_id); !c) co_return c.error();
  std::string method = "GET", path = "/machines/" + machine_id;
  auto reply = co_await ombix_call(app, std::move(method), std::move(path));
  if (!reply) co_return reply.error();
  co_return machine_status_of(*reply);
}

// Any 2xx reply counts as success and its content is ignored.
asio::awaitable<Status> ombix_cancel_enrollment(SyncApp app, std::string machine_id) {
  if (auto c = check_machine_id(machine_id); !c) co_return c.error();
  std::string method = "DELETE", path = "/machines/" + machine_id;
  auto reply = co_await ombix_call(app, std::move(method), std::move(path));
  if (!reply) co_return reply.error();
  co_return Status{};
}

}  // namespace hz
