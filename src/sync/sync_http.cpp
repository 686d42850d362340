#include "sync/sync_http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/runtime.hpp"

namespace hz {

namespace {

// A reply larger than any vault copy the server could hold (the file ceiling in base64, plus room).
constexpr std::size_t kMaxReplyBytes = std::size_t(200) << 20;

std::mutex hooks_mutex;
std::optional<SyncHttpTestHooks> hooks;

std::optional<SyncHttpTestHooks> current_hooks() {
  std::lock_guard lk(hooks_mutex);
  return hooks;
}

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (sink->body.size() + len > kMaxReplyBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, len);
  return len;
}

HttpFailureKind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailureKind::connect;
    default:
      return HttpFailureKind::other;
  }
}

Result<HttpResponse, HttpFailure> perform(const HttpRequest& req, std::chrono::milliseconds limit) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return HttpFailure{HttpFailureKind::other, "curl_easy_init"};
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Sink sink;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const char* h) {
    curl_slist* next = curl_slist_append(headers.get(), h);
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  // libcurl would otherwise wait a second for "100 Continue" before sending a larger body.
  add_header("Expect:");
  if (req.bearer) {
    SecretString line("Authorization: Bearer ");
    line.append(req.bearer->view());
    add_header(line.c_str());
  }
  if (req.json_body || req.json_data) add_header("Content-Type: application/json");

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // A sync address is an http(s) server, never a local file or another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (req.json_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.json_body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json_body->size()));
  } else if (req.json_data) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.json_data->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json_data->size()));
  }
  std::string ca_file;
  if (auto h = current_hooks()) {
    ca_file = h->ca_file;
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    if (h->ignore_env_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (sink.too_large) return HttpFailure{HttpFailureKind::other, "reply too large"};
    return HttpFailure{failure_kind(rc), errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
  }
  HttpResponse out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(sink.body);
  return out;
}

}  // namespace

void set_sync_http_test_hooks(std::optional<SyncHttpTestHooks> h) {
  std::lock_guard lk(hooks_mutex);
  hooks = std::move(h);
}

asio::awaitable<Result<HttpResponse, HttpFailure>> SyncHttpClient::send(asio::thread_pool& pool,
                                                                        HttpRequest request) const {
  auto limit = limit_;
  auto work = [request = std::move(request), limit] { return perform(request, limit); };
  auto result = co_await run_blocking(pool, std::move(work));
  co_return result;
}

std::optional<SyncHttpClient> sync_http_client() {
  if (!curl_ready()) return std::nullopt;
  return SyncHttpClient(kSyncRequestLimit);
}

std::string sync_network_error_text(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::timeout:
      return "Serveur de synchronisation injoignable (délai dépassé)";
    case HttpFailureKind::connect:
      return "Connexion au serveur de synchronisation impossible";
    case HttpFailureKind::other:
      break;
  }
  return "Erreur réseau lors de la synchronisation";
}

}  // namespace hz
