/*
 * Logs in to the sync server, caches the bearer token in SyncState and records failures there for
 * the status event. Work is tied to a generation number: the writers compare it under the
 * SyncState lock and do nothing once it has moved on, so a task from an earlier period cannot
 * overwrite the current one. Status events go out after that lock is released. sync_test stands
 * apart: it works from its arguments alone and returns its error instead of recording it.
 */
#include "sync/sync_client.hpp"

#include <utility>

#include "common/text.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_replies.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"

namespace hz {

namespace {

// Receives the SyncState itself, not a held lock, so callers close their lock scope first. Without
// an event sink nothing is emitted.
void emit_status(const SyncApp& app) {
  if (app.events) emit_sync_status(*app.sync, *app.events);
}

// Redirects and other 3xx answers count as failures.
bool is_success(long code) { return code >= 200 && code <= 299; }

}  // namespace

// Returns a copy, so a coroutine can keep using the settings across suspensions without holding
// the vault lock.
std::optional<SyncConfig> sync_config_snapshot(AppState& app) {
  auto lock = app.lock();
  if (!lock) return std::nullopt;
  const auto& open = **lock;
  if (!open) return std::nullopt;
  return open->payload.settings.sync;
}

// The lock ends with this expression, so the answer may be outdated at once. It serves to stop
// early; writers compare again under their own lock.
bool sync_generation_stale(SyncState& state, std::uint64_t generation) { return state.lock()->generation != generation; }

void report_sync_error(const SyncApp& app, std::uint64_t generation, std::string text) {
  {
    auto s = app.sync->lock();
    // Checked under the same hold as the writes, so the generation cannot change between the two.
    if (s->generation != generation) return;
    s->last_error = std::move(text);
    s->stream_error = false;
    s->cycle_done = false;
  }
  emit_status(app);
}

void report_sync_http_error(const SyncApp& app, std::uint64_t generation, long code) {
  report_sync_error(app, generation, "Synchronisation : HTTP " + std::to_string(code));
}
void report_sync_auth_refused(const SyncApp& app, std::uint64_t generation) {
  report_sync_error(app, generation, "Identifiants de synchronisation refusés");
}
void report_login_http_error(const SyncApp& app, std::uint64_t generation, long code) {
  report_sync_error(app, generation, "Connexion au serveur : HTTP " + std::to_string(code));
}
void report_login_rate_limited(const SyncApp& app, std::uint64_t generation) {
  report_sync_error(app, generation, "Trop de tentatives de connexion, réessayez plus tard");
}
void report_login_unreadable(const SyncApp& app, std::uint64_t generation) {
  report_sync_error(app, generation, "Réponse de connexion illisible");
}

void clear_sync_token(const SyncApp& app, std::uint64_t generation) {
  {
    auto s = app.sync->lock();
    if (s->generation != generation) return;
    // Without this, sync_login would keep returning the refused token from the cache and never ask
    // for a new one.
    s->token.reset();
  }
  emit_status(app);
}

std::string trim_server_url(std::string_view url) {
  // White space goes first, since a trailing blank would hide the slashes: " host/base// " becomes
  // "host/base". Input of slashes alone becomes empty, which sync_test reports as a missing
  // address.
  std::string_view t = trim_unicode(url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::string vault_endpoint_url(std::string_view url) { return trim_server_url(url) + "/api/v1/vault"; }

asio::awaitable<std::optional<SecretString>> sync_login(SyncApp app, SyncConfig config, std::uint64_t generation) {
  {
    auto s = app.sync->lock();
    if (s->generation != generation) co_return std::nullopt;
    // The usual path: no request while a token is cached. The lock scope closes before the first
    // co_await.
    if (s->token) co_return *s->token;
  }
  auto client = sync_http_client();
  if (!client) co_return std::nullopt;
  // The user name is trimmed and the password sent exactly as given; sync_test does the same, so
  // both log in alike.
  HttpRequest req{"POST", trim_server_url(config.url) + "/auth/login", std::nullopt,
                  write_login_request(trim_unicode(config.username), config.password.view()), std::nullopt};
  auto reply = co_await client->send(*app.blocking, std::move(req));
  if (!reply) {
    report_sync_error(app, generation, sync_network_error_text(reply.error()));
    co_return std::nullopt;
  }
  const long code = reply->status;
  if (is_success(code)) {
    auto token = read_login_response(reply->body);
    // The body holds the token in clear text, so it is wiped as soon as it has been parsed,
    // whether or not parsing succeeded.
    secure_wipe(reply->body.data(), reply->body.size());
    if (!token || token->empty()) {
      report_login_unreadable(app, generation);
      co_return std::nullopt;
    }
    bool stored = false;
    {
      auto s = app.sync->lock();
      // The generation may have changed during the request. The token is then returned but not
      // cached, and no event is sent.
      if (s->generation == generation) {
        s->token = *token;
        stored = true;
      }
    }
    if (stored) emit_status(app);
    co_return token;
  }
  if (code == 401 || code == 403) report_sync_auth_refused(app, generation);
  else if (code == 429) report_login_rate_limited(app, generation);
  else report_login_http_error(app, generation, code);
  co_return std::nullopt;
}

// Checks run from the cheapest to the most specific, each with its own text: address, user name,
// reachability, credentials.
asio::awaitable<Status> sync_test(asio::thread_pool& pool, std::string url, std::string username, SecretString password) {
  const std::string base = trim_server_url(url);
  if (base.empty()) co_return make_error("URL du serveur manquante");
  const std::string user(trim_unicode(username));
  if (user.empty()) co_return make_error("Nom d'utilisateur manquant");
  auto client = sync_http_client();
  if (!client) co_return make_error("Client HTTP indisponible");

  // Requests are named before the co_await: g++ 12 mishandles temporaries inside the expression.
  HttpRequest health_req{"GET", base + "/health", std::nullopt, std::nullopt, std::nullopt};
  // Sent without credentials, so an unreachable server is told apart from a refused login.
  auto health = co_await client->send(pool, std::move(health_req));
  if (!health) co_return make_error(sync_network_error_text(health.error()));
  if (!is_success(health->status)) co_return make_error("Serveur injoignable (HTTP " + std::to_string(health->status) + ")");

  HttpRequest login_req{"POST", base + "/auth/login", std::nullopt, write_login_request(user, password.view()), std::nullopt};
  auto login = co_await client->send(pool, std::move(login_req));
  if (!login) co_return make_error(sync_network_error_text(login.error()));
  const long code = login->status;
  if (is_success(code)) {
    // A 2xx page that is not a login answer is not a working server (the token is dropped at once).
    auto token = read_login_response(login->body);
    secure_wipe(login->body.data(), login->body.size());
    if (!token || token->empty()) co_return make_error("Réponse de connexion illisible");
    co_return Status{};
  }
  if (code == 401 || code == 403) co_return make_error("Identifiants refusés");
  if (code == 429) co_return make_error("Trop de tentatives, réessayez plus tard");
  co_return make_error("Serveur : HTTP " + std::to_string(code));
}

}  // namespace hz
