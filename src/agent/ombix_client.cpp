/*
 * Sends JSON requests to the agent server under the sync login and turns the outcome into JSON or
 * an error text. Each attempt of ombix_call reads the settings, the generation and the token
 * afresh, so the retry after a 401 works with a new login rather than the refused token.
 */
#include "agent/ombix_client.hpp"

#include <utility>

#include "common/text.hpp"
#include "sync/sync_client.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_state.hpp"

namespace hz {

namespace {

bool allowed_method(const std::string& m) { return m == "GET" || m == "POST" || m == "PUT" || m == "DELETE"; }

std::string transport_text(const HttpFailure& f) {
  return f.kind == HttpFailureKind::timeout ? "Serveur Halvex injoignable (délai dépassé)" : "Serveur Halvex injoignable";
}

}  // namespace

std::string ombix_reply_error_text(long status, const Json& reply) {
  if (reply.is_object()) {
    auto it = reply.find("error");
    if (it != reply.end() && it->is_string()) return it->get<std::string>();
  }
  return "Ombix : HTTP " + std::to_string(status);
}

asio::awaitable<Result<Json>> ombix_call(SyncApp app, std::string method, std::string path, std::optional<Json> body) {
  // Written once: the body is the same bytes on both attempts.
  std::optional<std::string> data;
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw out of the
  // coroutine.
  if (body) data = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<SyncConfig> config;
    if (app.app) config = sync_config_snapshot(*app.app);
    if (!config || !config->enabled || trim_unicode(config->url).empty()) co_return make_error(kOmbixNeedsSyncText);
    // The lock is a temporary released at the end of this statement, so it is not held across the
    // login's co_await.
    const std::uint64_t generation = app.sync->lock()->generation;
    auto client = sync_http_client();
    if (!client) co_return make_error("Client HTTP indisponible");
    auto token = co_await sync_login(app, *config, generation);
    if (!token) {
      auto s = app.sync->lock();
      if (s->last_error) co_return make_error(*s->last_error);
      co_return make_error("Connexion au serveur Halvex impossible");
    }
    std::string url = trim_server_url(config->url) + "/api/v1/ombix" + path;
    // After the login on purpose: a wrong method with sync off reports the sync text first.
    if (!allowed_method(method)) co_return make_error("méthode non autorisée");
    // data is copied, not moved, because a second attempt needs the same body.
    HttpRequest req{method, std::move(url), std::move(token), std::nullopt, data};
    auto reply = co_await client->send(*app.blocking, std::move(req));
    if (!reply) co_return make_error(transport_text(reply.error()));
    const long status = reply->status;
    // Only the first 401 is retried; a second one falls through and is reported like any other
    // refused status.
    if (status == 401 && attempt == 0) {
      const std::uint64_t now = app.sync->lock()->generation;  // released before the token is dropped
      clear_sync_token(app, now);
      continue;
    }
    // Parsing without exceptions: a 204 with an empty body succeeds with null, and a 502 with an
    // HTML page ends as "Ombix : HTTP 502".
    Json value = Json::parse(reply->body, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    if (status >= 200 && status <= 299) co_return value;
    co_return make_error(ombix_reply_error_text(status, value));
  }
  co_return make_error("Connexion au serveur Halvex impossible");  // not reached: attempt 1 always answers
}

}  // namespace hz
