/*
 * Answers a small part of the NetBox REST API from vectors of JSON objects, so that tests can talk
 * to it over HTTP. Each request reaches handle(), which checks the path, the trailing slash and
 * the token before it takes the mutex and tries the routes. Reads filter a vector and go out
 * through listing(); accepted writes change a vector and add a line to the audit log. The seeding
 * and reading methods work on the same vectors under the same mutex, while fail() and slow() only
 * add rules to the underlying HTTP server.
 */
#include "netbox_server.hpp"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cstdlib>

namespace hz::test {
namespace {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives -1 for a character that is no hex digit, which form_decode() uses to tell a real escape
// from a stray '%'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded, as the server's framework reads it.
std::string form_decode(std::string_view s) {
  // "a%2Fb+c" becomes "a/b c": %2F is 2 * 16 + 15 = 47, the slash. A '%' without two hex digits
  // after it is kept as it stands.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Skips the two digits; the loop's own step moves past the '%'.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Pairs parse_query(std::string_view q) {
  Pairs out;
  // Splits on '&' and '=' before decoding, so an escaped %26 or %3D stays part of its value. A
  // part without '=' gets an empty value, and repeated keys are all kept, in order.
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    const auto eq = part.find('=');
    out.emplace_back(form_decode(part.substr(0, eq)), eq == std::string_view::npos ? "" : form_decode(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// The first value wins when a key is repeated. A key present with an empty value is not the same
// as a missing one, which gives nullopt.
std::optional<std::string> param(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

// Drops the mask and parses the rest, so addresses are compared by value: "2001:DB8::1/64" and
// "2001:db8::1" are equal. Text that is no address gives nullopt.
std::optional<asio::ip::address> address_of(std::string_view text) {
  std::error_code ec;
  auto a = asio::ip::make_address(std::string(text.substr(0, text.find('/'))), ec);
  if (ec) return std::nullopt;
  return a;
}

std::vector<unsigned char> bytes_of(const asio::ip::address& a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = a.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

bool prefix_contains(const std::string& prefix, const asio::ip::address& a) {
  const auto slash = prefix.find('/');
  const auto net = address_of(prefix);
  if (!net || slash == std::string::npos || net->is_v4() != a.is_v4()) return false;
  const int length = std::atoi(prefix.c_str() + slash + 1);
  const auto nb = bytes_of(*net);
  const auto ab = bytes_of(a);
  // With length 0 the loop does not run and the whole family matches; the second bound keeps a too
  // long length within the 4 or 16 bytes.
  for (int bit = 0; bit < length && bit < static_cast<int>(nb.size() * 8); ++bit) {
    // Bit 0 is the highest bit of the first byte, as prefix lengths count.
    const int mask = 0x80 >> (bit % 8);
    if ((nb[static_cast<std::size_t>(bit / 8)] & mask) != (ab[static_cast<std::size_t>(bit / 8)] & mask)) return false;
  }
  return true;
}

HttpTestServer::Handled answer(int status, const json& body) {
  return HttpTestServer::Handled{HttpTestResponse{status, body.dump(), "application/json", {}}, {}};
}

// An HTML body, so that a client also meets replies that are not JSON.
HttpTestServer::Handled page(int status, const std::string& title) {
  return HttpTestServer::Handled{
      HttpTestResponse{status, "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title +
                                   "</h1></body></html>",
                       "text/html; charset=utf-8",
                       {}},
      {}};
}

// `count` is the number found, `results` only the first `limit` of them: 60 matches without a
// limit give count 60 and 50 results. A limit that is no number reads as 0 and gives an empty
// list.
json listing(const std::vector<json>& results, const Pairs& query) {
  std::size_t limit = 50;
  if (auto l = param(query, "limit")) limit = static_cast<std::size_t>(std::strtoull(l->c_str(), nullptr, 10));
  json page = json::array();
  for (std::size_t i = 0; i < results.size() && i < limit; ++i) page.push_back(results[i]);
  return json{{"count", results.size()}, {"next", nullptr}, {"previous", nullptr}, {"results", page}};
}

}  // namespace

std::optional<TlsFiles> make_self_signed_certificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  // The key is written without a passphrase, so openssl has nothing to ask. The paths stand in
  // single quotes for the shell: dir may contain spaces but no single quote.
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=netbox.test -keyout '" + d + "/self.key' -out '" + d + "/self.pem' >/dev/null 2>&1";
  // Also the way out when openssl is not installed; callers must handle the empty result.
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  // The certificate is its own issuer, so the same file fills the first two fields.
  return TlsFiles{d + "/self.pem", d + "/self.pem", d + "/self.key"};
}

NetboxTestServer::NetboxTestServer(std::string token, std::optional<TlsFiles> tls)
    : token_(std::move(token)),
      http_(std::make_unique<HttpTestServer>([this](const HttpTestRequest& r) { return handle(r); }, std::move(tls))) {}

// Stops the server while the state used by handle() still exists.
NetboxTestServer::~NetboxTestServer() { http_->stop(); }

std::uint64_t NetboxTestServer::add_tag(const std::string& name, const std::string& slug) {
  std::lock_guard lk(m_);
  // One counter serves tags, addresses and prefixes, so an id is never shared between two kinds of
  // object.
  const std::uint64_t id = next_id_++;
  tags_.push_back(json{{"id", id}, {"name", name}, {"slug", slug}, {"color", "9e9e9e"}});
  return id;
}

// Takes no lock: the caller must already hold m_, which cannot be locked twice by one thread. An
// unknown id gives null.
json NetboxTestServer::tag_brief(std::uint64_t id) const {
  for (const auto& t : tags_)
    if (t["id"] == id) return t;
  return json();
}

std::uint64_t NetboxTestServer::add_address(const std::string& address, std::optional<std::uint64_t> vrf,
                                            const std::string& description, const std::string& dns_name,
                                            const std::vector<std::uint64_t>& tag_ids) {
  std::lock_guard lk(m_);
  const std::uint64_t id = next_id_++;
  json tags = json::array();
  // Tags have to be added before the addresses that use them; an id not yet known would be stored
  // as null.
  for (auto t : tag_ids) tags.push_back(tag_brief(t));
  // VRF 7 is stored as id 7 with the name "vrf-7"; without a VRF the field is null, not absent.
  json v = vrf ? json{{"id", *vrf}, {"name", "vrf-" + std::to_string(*vrf)}} : json(nullptr);
  addresses_.push_back(json{{"id", id},
                            {"address", address},
                            {"vrf", v},
                            {"status", {{"value", "active"}, {"label", "Active"}}},
                            {"description", description},
                            {"dns_name", dns_name},
                            {"tags", tags}});
  return id;
}

void NetboxTestServer::add_prefix(const std::string& prefix) {
  std::lock_guard lk(m_);
  // Kept as text and parsed at each search, so it needs its "/length" to be found by one.
  prefixes_.push_back(json{{"id", next_id_++}, {"prefix", prefix}, {"vrf", nullptr}});
}

void NetboxTestServer::set_version(std::optional<std::string> version) {
  std::lock_guard lk(m_);
  // With no value, the status reply leaves the version key out altogether.
  version_ = std::move(version);
}

std::vector<json> NetboxTestServer::addresses() const {
  std::lock_guard lk(m_);
  // Returns a copy made under the lock, so a test can read it while requests are still being
  // served.
  return addresses_;
}

std::vector<json> NetboxTestServer::tags() const {
  std::lock_guard lk(m_);
  return tags_;
}

std::vector<std::string> NetboxTestServer::audit() const {
  std::lock_guard lk(m_);
  return audit_;
}

std::vector<Pairs> NetboxTestServer::queries(const std::string& path) const {
  std::vector<Pairs> out;
  // Reads the HTTP server's request log, not the state under m_. The path must match exactly, with
  // "/api" and the final slash.
  for (const auto& r : http_->requests())
    if (r.path == path) out.push_back(parse_query(r.query));
  return out;
}

void NetboxTestServer::fail(const std::string& method, const std::string& path, int status, std::string body,
                            std::string content_type, int times) {
  ServerRule rule;
  rule.method = method;
  rule.path = path;
  rule.answer = HttpTestResponse{status, std::move(body), std::move(content_type), {}};
  rule.times = times;
  http_->add_rule(std::move(rule));
}

void NetboxTestServer::slow(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
  ServerRule rule;
  rule.method = method;
  rule.path = path;
  // Sets a delay but no answer, unlike fail().
  rule.delay = delay;
  http_->add_rule(std::move(rule));
}

HttpTestServer::Handled NetboxTestServer::handle(const HttpTestRequest& req) {
  // Past this check the path cannot be empty, which back() below relies on.
  if (!req.path.starts_with("/api/")) return page(404, "Page Not Found");
  // Django's APPEND_SLASH: the slashed address, never the resource itself.
  if (req.path.back() != '/') {
    HttpTestServer::Handled h = page(301, "Moved Permanently");
    // Keeps the query. The redirect comes before the token check, so it is sent even without a
    // valid token.
    h.response->headers.push_back("Location: " + req.path + "/" + (req.query.empty() ? "" : "?" + req.query));
    return h;
  }
  const std::string auth = req.header("authorization");
  // The scheme depends on the token's beginning, and the whole header must match: the right token
  // under the other scheme is also refused.
  const std::string scheme = token_.starts_with("nbt_") ? "Bearer " : "Token ";
  if (auth != scheme + token_) return answer(403, json{{"detail", "Invalid token"}});

  const Pairs query = parse_query(req.query);
  // Bad JSON gives a discarded value instead of an exception. Like the null of an empty body, it
  // is no object, and the write routes refuse it with a 400.
  const json body = req.body.empty() ? json() : json::parse(req.body, nullptr, false);
  // Held until the reply is built, so a check and the change that follows it are one step, and
  // tag_brief() may be called.
  std::lock_guard lk(m_);
  // Logs the body as it was received and then answers. Refusals call answer() directly, so they
  // leave no trace in the audit log.
  auto write = [&](const json& result, int status) {
    audit_.push_back(req.method + " " + req.path + " " + body.dump());
    return answer(status, result);
  };

  if (req.path == "/api/status/" && req.method == "GET") {
    json s{{"django-version", "5.0.9"}, {"python-version", "3.12.3"}};
    if (version_) s["netbox-version"] = *version_;
    return answer(200, s);
  }
  if (req.path == "/api/extras/tags/") {
    if (req.method == "GET") {
      std::vector<json> found;
      const auto slug = param(query, "slug");
      const auto name = param(query, "name");
      for (const auto& t : tags_)
        if ((!slug || t["slug"] == *slug) && (!name || t["name"] == *name)) found.push_back(t);
      return answer(200, listing(found, query));
    }
    if (req.method == "POST") {
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("slug") ||
          !body["slug"].is_string())
        return answer(400, json{{"name", {"This field is required."}}});
      // Only the slug has to be unique; two tags may share a name.
      for (const auto& t : tags_)
        if (t["slug"] == body["slug"]) return answer(400, json{{"slug", {"tag with this slug already exists."}}});
      json t = body;
      t["id"] = next_id_++;
      tags_.push_back(t);
      return write(t, 201);
    }
  }
  if (req.path == "/api/ipam/ip-addresses/") {
    if (req.method == "GET") {
      std::vector<json> found;
      const auto wanted = param(query, "address");
      const auto wanted_ip = wanted ? address_of(*wanted) : std::nullopt;
      for (const auto& a : addresses_)
        if (!wanted || (wanted_ip && address_of(a["address"].get<std::string>()) == wanted_ip)) found.push_back(a);
      return answer(200, listing(found, query));
    }
    if (req.method == "POST") {
      if (!body.is_object() || !body.contains("address") || !body["address"].is_string() ||
          body["address"].get<std::string>().find('/') == std::string::npos)
        return answer(400, json{{"address", {"Enter a valid IPv4 or IPv6 address with optional mask."}}});
      // Creates in the global table and does not look for an existing entry, so posting an address
      // twice gives two objects.
      json a{{"id", next_id_++},
             {"address", body["address"]},
             {"vrf", nullptr},
             {"status", {{"value", body.value("status", "active")}, {"label", "Active"}}},
             {"description", body.value("description", "")},
             {"dns_name", body.value("dns_name", "")},
             {"tags", json::array()}};
      if (body.contains("tags"))
        for (const auto& t : body["tags"]) a["tags"].push_back(tag_brief(t.value("id", std::uint64_t{0})));
      addresses_.push_back(a);
      return write(a, 201);
    }
  }
  if (req.path.starts_with("/api/ipam/ip-addresses/") && req.method == "PATCH") {
    // The fixed part is 23 characters long and the final slash is one more:
    // "/api/ipam/ip-addresses/7/" has 25, which leaves "7". For the bare list path the count wraps
    // round, the id is empty and the reply is the 404 below.
    const std::string id_text = req.path.substr(23, req.path.size() - 24);
    for (auto& a : addresses_) {
      if (std::to_string(a["id"].get<std::uint64_t>()) != id_text) continue;
      if (!body.is_object()) return answer(400, json{{"non_field_errors", {"Invalid data."}}});
      // Other keys in the body, apart from the tags, are ignored.
      for (const char* key : {"description", "dns_name"})
        if (body.contains(key)) a[key] = body[key];
      if (body.contains("tags")) {
        // Built aside and assigned once each id is known, so an unknown tag leaves the old list in
        // place. The new list replaces the old one, it is not added to it.
        json tags = json::array();
        for (const auto& t : body["tags"]) {
          json brief = tag_brief(t.value("id", std::uint64_t{0}));
          if (brief.is_null()) return answer(400, json{{"tags", {"Related object not found."}}});
          tags.push_back(brief);
        }
        a["tags"] = tags;
      }
      return write(a, 200);
    }
    return answer(404, json{{"detail", "Not found."}});
  }
  if (req.path == "/api/ipam/prefixes/" && req.method == "GET") {
    std::vector<json> found;
    const auto contains = param(query, "contains");
    const auto ip = contains ? address_of(*contains) : std::nullopt;
    for (const auto& p : prefixes_)
      if (!contains || (ip && prefix_contains(p["prefix"].get<std::string>(), *ip))) found.push_back(p);
    return answer(200, listing(found, query));
  }
  // Also reached by a known path with a method it does not serve, such as DELETE.
  return page(404, "Page Not Found");
}

}  // namespace hz::test
