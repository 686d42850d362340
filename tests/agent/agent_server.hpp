#pragma once
// The agent server for tests: the sync test server (its accounts, login and request log) with the
// "/api/v1/ombix" routes: machines (registration, status, removal), the inventory, claimed
// suggestions and operations, their results, the status and a small chat whose assistant answers
// with a scripted text, after some reads that show it at work. Scripted answers per route
// (an {"error": ...}, an empty or non-JSON body, an HTML page, a delay) go through add_rule with the
// full path, as for the sync routes.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_server.hpp"

namespace hz::test {

inline constexpr const char* kOmbixPrefix = "/api/v1/ombix";

class AgentTestServer {
 public:
  explicit AgentTestServer(std::optional<TlsFiles> tls = std::nullopt);

  SyncTestServer& sync() { return sync_; }
  std::string url() const { return sync_.url(); }
  void add_account(const std::string& user, const std::string& password) { sync_.add_account(user, password); }
  // path relative to "/api/v1/ombix" (such as "/machines").
  void add_rule(const std::string& method, const std::string& path, int status, std::string body,
                std::string content_type = "application/json", int times = -1);
  void add_delay(const std::string& method, const std::string& path, std::chrono::milliseconds delay);
  std::size_t count(std::string_view method, std::string_view path) const;
  // Every request under "/api/v1/ombix" (the login and sync routes left out), in arrival order.
  std::vector<HttpTestRequest> ombix_requests() const;

  // The machine list of GET /machines (each a machine object, as the agent server reports it).
  void set_machines(nlohmann::json machines);
  nlohmann::json machines() const;
  // The bodies of the accepted PUT /remote/inventory, oldest first.
  std::vector<std::string> inventories() const;
  void queue_suggestions(nlohmann::json suggestions);
  void queue_operations(nlohmann::json operations);
  // Every "results" array posted, oldest first.
  std::vector<nlohmann::json> reported_results() const;
  // The native installer of the registration replies, served without login at "/get" (a 404 while
  // none is set); an installer announces its machine online with its token as the body of
  // POST "/agent/online".
  void set_installer(std::optional<std::string> text);
  std::string install_url() const { return url() + kOmbixPrefix + "/get"; }
  // The agent's address as an installed agent keeps it (SERVER_URL of its agent.env).
  std::string agent_server_url() const { return url() + kOmbixPrefix; }
  // The install token handed out for a machine id; an installer posting it marks that machine
  // online with a "lastSeen" of now.
  static std::string install_token(const std::string& machine_id);
  std::string online_url() const { return url() + kOmbixPrefix + "/agent/online"; }

  // The assistant's answer to the next questions (by default "Reçu : " and the question), given
  // after `working_reads` reads of the conversation that show its progress (engine, tools).
  void set_chat_answer(std::string text, int working_reads = 0);
  // Every question asked, oldest first.
  std::vector<std::string> chat_questions() const;

 private:
  HttpTestServer::Handled handle(const HttpTestRequest& req, const std::optional<std::string>& user);
  // Both under m_.
  void ask(nlohmann::json& conversation, const std::string& question);
  nlohmann::json conversation_reply(nlohmann::json& conversation);

  mutable std::mutex m_;
  nlohmann::json machines_ = nlohmann::json::array();
  std::vector<std::string> inventories_;
  nlohmann::json suggestions_ = nlohmann::json::array();
  nlohmann::json operations_ = nlohmann::json::array();
  std::vector<nlohmann::json> results_;
  nlohmann::json conversations_ = nlohmann::json::array();
  std::optional<std::string> chat_answer_;
  int chat_working_reads_ = 0;
  std::vector<std::string> questions_;
  int next_message_ = 0;
  int next_machine_ = 0;
  std::optional<std::string> installer_;
  SyncTestServer sync_;
};

}  // namespace hz::test
