/*
 * Plays the agent server for the tests on top of the sync test server, which passes it the
 * requests under kOmbixPrefix. Tests fill the machines, queues, installer and chat answer through
 * the setters, handle() answers from them and records what clients send, and the getters return
 * copies of it. That state is shared under m_, and ask() and conversation_reply() expect handle()
 * to hold the lock already. Fixed replies and delays do not pass through this state: they become
 * rules of the sync server.
 */
#include "agent_server.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace hz::test {

namespace {

using nlohmann::json;

// A null body becomes an empty one, as a 204 needs; dump() would otherwise send the word null.
HttpTestServer::Handled answer(int status, const json& body) {
  return HttpTestServer::Handled{HttpTestResponse{status, body.is_null() ? std::string() : body.dump()}, {}};
}

// Splits a path and drops empty pieces, so "/machines//m-1/" gives "machines" and "m-1", and a
// path of slashes alone gives nothing. The routes can then be told apart by the number of pieces.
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
    // The slash itself stays at the front and is dropped by the next turn of the loop.
    path.remove_prefix(slash);
  }
  return out;
}

}  // namespace

// The handler keeps a pointer to this object, so the object must stay at the same address for as
// long as sync_ can call it.
AgentTestServer::AgentTestServer(std::optional<TlsFiles> tls) : sync_(std::move(tls)) {
  sync_.set_extension(kOmbixPrefix, [this](const HttpTestRequest& r, const std::optional<std::string>& user) {
    return handle(r, user);
  });
}

// The path is given without the prefix, as in count(), so tests write "/machines" for both.
void AgentTestServer::add_rule(const std::string& method, const std::string& path, int status, std::string body,
                               std::string content_type, int times) {
  ServerRule rule{method, kOmbixPrefix + path, HttpTestResponse{status, std::move(body), std::move(content_type)}};
  rule.times = times;
  sync_.add_rule(std::move(rule));
}

// Carries no response of its own, only the wait.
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

// Replaces the whole list. It must be an array of objects, because the routes read the entries
// with value(), which throws on anything else.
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
// Adds to what is still waiting; a claim takes the whole queue and leaves it empty.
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

// Without a text, the /get route answers 404.
void AgentTestServer::set_installer(std::optional<std::string> text) {
  std::lock_guard lk(m_);
  installer_ = std::move(text);
}

// 64 lower-case hexadecimal digits, as the agent server hands out.
std::string AgentTestServer::install_token(const std::string& id) {
  // The token is the id's bytes in hexadecimal, filled up with zeros: "m-1" gives 6d2d31 and then
  // 58 zeros. It can be worked out again from the id, so no table of tokens is kept. Only the
  // first 32 bytes of an id count, so test ids must differ within them.
  static const char* digits = "0123456789abcdef";
  std::string t;
  // Read as unsigned because a byte above 127 in a signed char would give a negative index.
  for (unsigned char c : id) {
    t += digits[c >> 4];
    t += digits[c & 15];
  }
  t.resize(64, '0');
  return t;
}

// Holds for the questions asked from now on: working_reads is how many reads show the assistant at
// work before the answer appears, and 0 puts the answer in at once.
void AgentTestServer::set_chat_answer(std::string text, int working_reads) {
  std::lock_guard lk(m_);
  chat_answer_ = std::move(text);
  chat_working_reads_ = working_reads;
}

std::vector<std::string> AgentTestServer::chat_questions() const {
  std::lock_guard lk(m_);
  return questions_;
}

// Adds the question to the conversation and prepares its answer, either straight into the messages
// or parked under "pending" with the number of reads left. Without a text from set_chat_answer,
// the answer repeats the question.
void AgentTestServer::ask(json& c, const std::string& question) {
  questions_.push_back(question);
  c["messages"].push_back({{"id", "msg-" + std::to_string(++next_message_)}, {"role", "user"}, {"content", question}});
  json answer = {{"id", "msg-" + std::to_string(++next_message_)},
                 {"role", "assistant"},
                 {"content", chat_answer_ ? *chat_answer_ : "Reçu : " + question},
                 {"engine", "ollama-vm"},
                 {"durationMs", 12345}};
  if (chat_working_reads_ > 0)
    c["pending"] = {{"answer", std::move(answer)}, {"reads", chat_working_reads_}};
  else
    c["messages"].push_back(std::move(answer));
}

// The conversation as a read shows it: the assistant at work while reads remain, then its answer.
json AgentTestServer::conversation_reply(json& c) {
  json progress = nullptr;
  if (c.contains("pending")) {
    json& pending = c["pending"];
    // With 2 reads set, the first read takes the count to 1 and the second to 0, both showing
    // progress; the third moves the answer into the messages and shows no progress.
    if (pending["reads"].get<int>() > 0) {
      pending["reads"] = pending["reads"].get<int>() - 1;
      progress = {{"engine", "ollama-vm"}, {"tools", json::array({"machines", "metrics"})}};
    } else {
      // The answer must be copied before the erase, since pending refers to the member being
      // removed.
      c["messages"].push_back(pending["answer"]);
      c.erase("pending");
    }
  }
  // Works on a copy, because "pending" is the server's own bookkeeping and must stay in c while
  // clients do not see it.
  json shown = c;
  shown.erase("pending");
  return json{{"conversation", shown}, {"messages", shown["messages"]}, {"progress", progress}};
}

namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

HttpTestServer::Handled AgentTestServer::handle(const HttpTestRequest& req, const std::optional<std::string>& user) {
  {
    // The two routes of the installer on the machine, which has no login.
    std::lock_guard lk(m_);
    // Counts on the path starting with the prefix, which is what the extension is registered for.
    const std::string_view rel = std::string_view(req.path).substr(std::string_view(kOmbixPrefix).size());
    // Handled before the login check. The block around these two routes also ends their lock
    // before the function takes m_ again for the others.
    if (rel == "/get" && req.method == "GET") {
      if (!installer_) return answer(404, json{{"error", "introuvable"}});
      HttpTestServer::Handled h;
      h.response = HttpTestResponse{200, *installer_, "text/x-shellscript"};
      return h;
    }
    if (rel == "/agent/online" && req.method == "POST") {
      // The body is the bare token, and the machine is found by working out each one's token
      // again. A token that fits no machine changes nothing and is still answered with ok.
      for (auto& machine : machines_)
        if (install_token(machine.value("id", "")) == req.body) {
          machine["status"] = "online";
          machine["hostname"] = "hote-test";
          machine["lastSeen"] = now_ms();
        }
      return answer(200, json{{"ok", true}});
    }
  }
  if (!user) return answer(401, json{{"error", "unauthorized"}});
  const auto s = segments(std::string_view(req.path).substr(std::string_view(kOmbixPrefix).size()));
  const std::string& m = req.method;
  // Parsing without exceptions turns an empty or broken body into a discarded value. It is not an
  // object, so the routes that need one answer 400, and the others ignore it.
  json body = json::parse(req.body, nullptr, false);
  std::lock_guard lk(m_);
  // The pointer leads into machines_ and is good only until the list changes, so it must not be
  // used after an erase or an insertion.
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
      // The counter only goes up, so a deleted machine's id is not handed out again.
      const std::string id = "m-" + std::to_string(++next_machine_);
      json machine = {{"id", id}, {"name", body["name"]}, {"status", "pending"}};
      // Stored under the name that the matching of machines to connections reads, so a machine
      // created for a connection is linked to it by id.
      if (body.contains("connectionId")) machine["remoteConnectionId"] = body["connectionId"];
      if (body.contains("role")) machine["role"] = body["role"];
      machines_.push_back(machine);
      // The same token goes into the compose text and both install entries, so whichever one a
      // test follows, /agent/online recognizes the machine.
      const std::string token = install_token(id);
      return answer(201, json{{"machine", machine},
                              {"compose", "services:\n  ombix-agent:\n    environment:\n      TOKEN: " + token + "\n"},
                              {"install",
                               {{"url", install_url()},
                                {"token", token},
                                {"windows", {{"url", sync_.url() + kOmbixPrefix + "/install.ps1"}, {"token", token}}}}}});
    }
  }
  if (s.size() == 2 && s[0] == "machines") {
    json* machine = find_machine(s[1]);
    // An unknown id gives this 404 whatever the method; a known id with a method not handled here
    // falls through to the unknown route at the end.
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
    // Keeps the body as it was sent, so a test can check the exact text and not only its parsed
    // content.
    inventories_.push_back(req.body);
    return answer(200, json{{"ok", true}, {"count", body["connections"].size()}});
  }
  if (s.size() == 3 && s[0] == "remote" && s[2] == "claim" && m == "POST") {
    // The exchange hands out the queue and empties it in one step under the lock: a second claim
    // gets an empty list, and nothing is delivered twice.
    if (s[1] == "suggestions") return answer(200, json{{"suggestions", std::exchange(suggestions_, json::array())}});
    if (s[1] == "operations") return answer(200, json{{"operations", std::exchange(operations_, json::array())}});
  }
  if (s.size() == 3 && s[0] == "remote" && s[1] == "operations" && s[2] == "results" && m == "POST") {
    if (!body.is_object() || !body.contains("results")) return answer(400, json{{"error", "résultats manquants"}});
    // One entry per report, so two reports stay apart even if each holds several results.
    results_.push_back(body["results"]);
    return answer(200, json{{"ok", true}});
  }
  if (s.size() >= 2 && s[0] == "chat" && s[1] == "conversations") {
    if (s.size() == 2 && m == "GET") return answer(200, json{{"conversations", conversations_}});
    // A question comes as "message" (the chat's key) or "content".
    auto question = [&]() -> std::optional<std::string> {
      if (!body.is_object()) return std::nullopt;
      // "message" is tried first; if it is there but not a string, "content" still gets its turn.
      for (const char* key : {"message", "content"})
        if (body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
      return std::nullopt;
    };
    if (s.size() == 2 && m == "POST") {
      // Numbering by size gives unique ids because conversations are only ever added.
      const std::string id = "c-" + std::to_string(conversations_.size() + 1);
      conversations_.push_back({{"id", id}, {"title", "Conversation"}, {"messages", json::array()}});
      json& c = conversations_.back();
      // A conversation may be opened without a question; it then starts with no messages.
      if (auto q = question()) ask(c, *q);
      json shown = c;
      shown.erase("pending");
      return answer(201, json{{"conversationId", id}, {"conversation", shown}});
    }
    for (auto& c : conversations_) {
      if (s.size() < 3 || c["id"] != s[2]) continue;
      if (s.size() == 3 && m == "GET") return answer(200, conversation_reply(c));
      if (s.size() == 4 && s[3] == "messages" && m == "POST") {
        // A missing question counts as an empty one and is still recorded and answered, not
        // refused.
        ask(c, question().value_or(""));
        json shown = c;
        shown.erase("pending");
        return answer(200, json{{"conversation", shown}});
      }
      if (s.size() == 4 && s[3] == "save-to-notes" && m == "POST") return answer(200, json{{"saved", true}});
    }
  }
  // Reached by unknown paths, unsupported methods and unknown conversation ids alike.
  return answer(404, json{{"error", "route inconnue"}});
}

}  // namespace hz::test
