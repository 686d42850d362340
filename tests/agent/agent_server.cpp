#include "agent_server.hpp"

#include <algorithm>
#include <utility>

namespace hz::test {

namespace {

using nlohmann::json;

HttpTestServer::Handled answer(int status, const json& body) {
  return HttpTestServer::Handled{HttpTestResponse{status, body.is_null() ? std::string() : body.dump()}, {}};
}

std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

}  // namespace

AgentTestServer::AgentTestServer(std::optional<TlsFiles> tls) : sync_(std::move(tls)) {
  sync_.set_extension(kOmbixPrefix, [this](const HttpTestRequest& r, const std::optional<std::string>& user) {
    return handle(r, user);
  });
}

void AgentTestServer::add_rule(const std::string& method, const std::string& path, int status, std::string body,
                               std::string content_type, int times) {
  ServerRule rule{method, kOmbixPrefix + path, HttpTestResponse{status, std::move(body), std::move(content_type)}};
  rule.times = times;
  sync_.add_rule(std::move(rule));
}

void AgentTestServer::add_delay(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
  ServerRule rule{method, kOmbixPrefix + path, std::nullopt};
  rule.delay = delay;
  sync_.add_rule(std::move(rule));
}

std::size_t AgentTestServer::count(std::string_view method, std::string_view path) const {
  return sync_.count(method, std::string(kOmbixPrefix) + std::string(path));
}

std::vector<HttpTestRequest> AgentTestServer::ombix_requests() const {
  std::vector<HttpTestRequest> out;
  for (auto& r : sync_.requests())
    if (r.path.rfind(kOmbixPrefix, 0) == 0) out.push_back(r);
  return out;
}

void AgentTestServer::set_machines(json machines) {
  std::lock_guard lk(m_);
  machines_ = std::move(machines);
}
json AgentTestServer::machines() const {
  std::lock_guard lk(m_);
  return machines_;
}
std::vector<std::string> AgentTestServer::inventories() const {
  std::lock_guard lk(m_);
  return inventories_;
}
void AgentTestServer::queue_suggestions(json suggestions) {
  std::lock_guard lk(m_);
  for (auto& s : suggestions) suggestions_.push_back(std::move(s));
}
void AgentTestServer::queue_operations(json operations) {
  std::lock_guard lk(m_);
  for (auto& o : operations) operations_.push_back(std::move(o));
}
std::vector<json> AgentTestServer::reported_results() const {
  std::lock_guard lk(m_);
  return results_;
}

HttpTestServer::Handled AgentTestServer::handle(const HttpTestRequest& req, const std::optional<std::string>& user) {
  if (!user) return answer(401, json{{"error", "unauthorized"}});
  const auto s = segments(std::string_view(req.path).substr(std::string_view(kOmbixPrefix).size()));
  const std::string& m = req.method;
  json body = json::parse(req.body, nullptr, false);
  std::lock_guard lk(m_);
  auto find_machine = [&](const std::string& id) -> json* {
    for (auto& machine : machines_)
      if (machine.value("id", "") == id) return &machine;
    return nullptr;
  };
  if (s.size() == 1 && s[0] == "status" && m == "GET") return answer(200, json{{"status", "ok"}, {"version", "test"}});
  if (s.size() == 1 && s[0] == "machines") {
    if (m == "GET") return answer(200, json{{"machines", machines_}});
    if (m == "POST") {
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return answer(400, json{{"error", "nom de machine manquant"}});
      const std::string id = "m-" + std::to_string(++next_machine_);
      json machine = {{"id", id}, {"name", body["name"]}, {"status", "pending"}};
      if (body.contains("connectionId")) machine["remoteConnectionId"] = body["connectionId"];
      if (body.contains("role")) machine["role"] = body["role"];
      machines_.push_back(machine);
      const std::string token = "enroll-" + id;
      return answer(201, json{{"machine", machine},
                              {"compose", "services:\n  ombix-agent:\n    environment:\n      TOKEN: " + token + "\n"},
                              {"install",
                               {{"url", sync_.url() + kOmbixPrefix + "/install.sh"},
                                {"token", token},
                                {"windows", {{"url", sync_.url() + kOmbixPrefix + "/install.ps1"}, {"token", token}}}}}});
    }
  }
  if (s.size() == 2 && s[0] == "machines") {
    json* machine = find_machine(s[1]);
    if (!machine) return answer(404, json{{"error", "machine inconnue"}});
    if (m == "GET") return answer(200, *machine);
    if (m == "DELETE") {
      const std::string id = s[1];
      machines_.erase(std::remove_if(machines_.begin(), machines_.end(),
                                     [&](const json& x) { return x.value("id", "") == id; }),
                      machines_.end());
      return answer(204, nullptr);
    }
  }
  if (s.size() == 2 && s[0] == "remote" && s[1] == "inventory" && m == "PUT") {
    if (!body.is_object() || !body.contains("connections") || !body["connections"].is_array())
      return answer(400, json{{"error", "inventaire illisible"}});
    inventories_.push_back(req.body);
    return answer(200, json{{"ok", true}, {"count", body["connections"].size()}});
  }
  if (s.size() == 3 && s[0] == "remote" && s[2] == "claim" && m == "POST") {
    if (s[1] == "suggestions") return answer(200, json{{"suggestions", std::exchange(suggestions_, json::array())}});
    if (s[1] == "operations") return answer(200, json{{"operations", std::exchange(operations_, json::array())}});
  }
  if (s.size() == 3 && s[0] == "remote" && s[1] == "operations" && s[2] == "results" && m == "POST") {
    if (!body.is_object() || !body.contains("results")) return answer(400, json{{"error", "résultats manquants"}});
    results_.push_back(body["results"]);
    return answer(200, json{{"ok", true}});
  }
  if (s.size() >= 2 && s[0] == "chat" && s[1] == "conversations") {
    if (s.size() == 2 && m == "GET") return answer(200, json{{"conversations", conversations_}});
    if (s.size() == 2 && m == "POST") {
      json c = {{"id", "c-" + std::to_string(conversations_.size() + 1)}, {"title", "Conversation"}, {"messages", json::array()}};
      conversations_.push_back(c);
      return answer(201, json{{"conversation", c}});
    }
    for (auto& c : conversations_) {
      if (s.size() < 3 || c["id"] != s[2]) continue;
      if (s.size() == 3 && m == "GET") return answer(200, json{{"conversation", c}});
      if (s.size() == 4 && s[3] == "messages" && m == "POST") {
        const std::string text = body.is_object() ? body.value("content", "") : "";
        c["messages"].push_back({{"role", "user"}, {"content", text}});
        c["messages"].push_back({{"role", "assistant"}, {"content", "Reçu : " + text}});
        return answer(200, json{{"conversation", c}});
      }
      if (s.size() == 4 && s[3] == "save-to-notes" && m == "POST") return answer(200, json{{"saved", true}});
    }
  }
  return answer(404, json{{"error", "route inconnue"}});
}

}  // namespace hz::test
