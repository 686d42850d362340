#pragma once
// A NetBox of our own for tests on 127.0.0.1, over HTTP or HTTPS, on the connection handling of the
// sync test server: tags, IP addresses with their VRF and prefixes in memory, the token check, a log of
// every write it applied, and per-route error injection (HttpTestServer rules). As in the real server,
// a path without its trailing slash is answered with a redirect to the slashed one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_server.hpp"

namespace hz::test {

// A self-signed certificate (its own issuer, no address in it) made with the openssl program into dir.
std::optional<TlsFiles> make_self_signed_certificate(const std::filesystem::path& dir);

class NetboxTestServer {
 public:
  explicit NetboxTestServer(std::string token, std::optional<TlsFiles> tls = std::nullopt);
  ~NetboxTestServer();

  std::string url() const { return http_->url(); }  // the web base; the API is under "/api"
  HttpTestServer& http() { return *http_; }
  bool running() const { return http_->running(); }

  std::uint64_t add_tag(const std::string& name, const std::string& slug);
  // vrf: none for the global table.
  std::uint64_t add_address(const std::string& address, std::optional<std::uint64_t> vrf = std::nullopt,
                            const std::string& description = "", const std::string& dns_name = "",
                            const std::vector<std::uint64_t>& tag_ids = {});
  void add_prefix(const std::string& prefix);
  void set_version(std::optional<std::string> version);

  std::vector<nlohmann::json> addresses() const;
  std::vector<nlohmann::json> tags() const;
  // "POST /api/ipam/ip-addresses/ {body}" for every write the server applied, in order.
  std::vector<std::string> audit() const;
  // Decoded query pairs of the requests to a path, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> queries(const std::string& path) const;
  // Answers method and path with this status, body and type from now on (times: -1 for ever).
  void fail(const std::string& method, const std::string& path, int status, std::string body,
            std::string content_type = "application/json", int times = -1);
  void slow(const std::string& method, const std::string& path, std::chrono::milliseconds delay);
  void stop() { http_->stop(); }

 private:
  HttpTestServer::Handled handle(const HttpTestRequest& req);
  nlohmann::json tag_brief(std::uint64_t id) const;

  std::string token_;
  mutable std::mutex m_;
  std::vector<nlohmann::json> tags_;
  std::vector<nlohmann::json> addresses_;
  std::vector<nlohmann::json> prefixes_;
  std::vector<std::string> audit_;
  std::optional<std::string> version_ = "4.1.3";
  std::uint64_t next_id_ = 1;
  std::unique_ptr<HttpTestServer> http_;
};

}  // namespace hz::test
