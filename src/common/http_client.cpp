/*
 * Runs HTTP requests through libcurl, with a fresh easy handle for each call. Both blocking entry
 * points check http_ready, let prepare set the shared options, add their own limits and callbacks,
 * then sit in curl_easy_perform while libcurl calls back on the same thread. http_perform gathers
 * the reply in a Sink up to a size cap; stream_http passes chunks to the caller's handlers through
 * a StreamCtx. http_send wraps the first for coroutines. The state shared between requests is
 * libcurl's one-time set-up and the test hooks, which a mutex guards.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/runtime.hpp"

namespace hz {

namespace {

// Larger than any reply the program reads: a vault copy at its file ceiling in base64, plus room.
constexpr std::size_t kMaxReplyBytes = std::size_t(200) << 20;

std::mutex hooks_mutex;
std::optional<HttpTestHooks> hooks;

// Returns a copy, so the lock is not held while a request runs and a later change of hooks cannot
// touch a request already prepared.
std::optional<HttpTestHooks> current_hooks() {
  std::lock_guard lk(hooks_mutex);
  return hooks;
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
  // Any return value other than len makes libcurl abort the transfer with a write error; too_large
  // lets http_perform tell this case from other write errors. A body of exactly the cap still
  // passes.
  if (sink->body.size() + len > kMaxReplyBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, len);
  return len;
}

// libcurl reports a connection that took too long as CURLE_OPERATION_TIMEDOUT too, so that counts
// as timeout, not connect. Name resolution, TLS and certificate errors count as connect.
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

// The options every request shares: address, protocols, verification, headers, test hooks.
struct Prepared {
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string ca_file;
  std::unique_ptr<CURL, EasyDeleter> easy;  // last member: cleaned up before the headers it uses
};

// False means only that no handle could be made. libcurl keeps pointers to errbuf, the header list
// and the request body, so errbuf and p must outlive the handle's use and req must stay unchanged
// until the transfer ends.
bool prepare(Prepared& p, const HttpRequest& req, char* errbuf) {
  p.easy.reset(curl_easy_init());
  if (!p.easy) return false;
  CURL* c = p.easy.get();
  auto& headers = p.headers;
  auto add_header = [&](const char* h) {
    curl_slist* next = curl_slist_append(headers.get(), h);
    // From the second append on, next is the head already held: a plain reset would free the very
    // list it is to keep, so ownership is released first. libcurl copies the line, which lets the
    // SecretString buffers below go at once.
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  // libcurl would otherwise wait a second for "100 Continue" before sending a larger body.
  add_header("Expect:");
  // bearer wins when both are set, so at most one Authorization line comes from these two fields.
  if (req.bearer) {
    SecretString line("Authorization: Bearer ");
    line.append(req.bearer->view());
    add_header(line.c_str());
  } else if (req.authorization) {
    SecretString line("Authorization: ");
    line.append(req.authorization->view());
    add_header(line.c_str());
  }
  for (const auto& h : req.headers) add_header(h.c_str());
  if (req.json_body || req.json_data) add_header("Content-Type: application/json");

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // An address the user typed is an http(s) server, never a local file or another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable where several threads
  // run requests.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, req.insecure_tls ? 0L : 1L);
  // 2 asks that the certificate name match the host; VERIFYPEER alone checks only the chain.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, req.insecure_tls ? 0L : 2L);
  // Replaces only the verb. Setting POSTFIELDS below switches libcurl to sending a body, and this
  // verb still stands, so a PUT with json_data goes out as PUT with that body.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (req.json_body) {
    // POSTFIELDS is not copied: libcurl reads straight from req while sending. The explicit size
    // spares it a search for the terminating NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.json_body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json_body->size()));
  } else if (req.json_data) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.json_data->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json_data->size()));
  }
  if (auto h = current_hooks()) {
    p.ca_file = h->ca_file;
    if (!p.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, p.ca_file.c_str());
    if (h->ignore_env_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  return true;
}

HttpFailure failure_of(CURLcode rc, const char* errbuf) {
  std::string reason = curl_easy_strerror(rc);
  // errbuf stays empty when libcurl has nothing to add; detail then equals reason and
  // http_failure_text prints it once. The copy is taken before reason is moved.
  std::string detail = errbuf[0] ? std::string(errbuf) : reason;
  return HttpFailure{failure_kind(rc), std::move(detail), std::move(reason)};
}

}  // namespace

Result<HttpResponse, HttpFailure> http_perform(const HttpRequest& req, std::chrono::milliseconds limit) {
  if (!http_ready()) return HttpFailure{HttpFailureKind::other, "curl_global_init", {}};
  // Declared before p so that it still exists when the handle is cleaned up.
  char errbuf[CURL_ERROR_SIZE] = {};
  Prepared p;
  if (!prepare(p, req, errbuf)) return HttpFailure{HttpFailureKind::other, "curl_easy_init", {}};
  CURL* c = p.easy.get();
  Sink sink;
  // libcurl takes 0 as no limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (sink.too_large) return HttpFailure{HttpFailureKind::other, "reply too large", "reply too large"};
    return failure_of(rc, errbuf);
  }
  HttpResponse out;
  // An HTTP error status is still a success here: a 404 comes back as a response with its body,
  // since only transport errors fill HttpFailure.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(sink.body);
  return out;
}

namespace {

// Lives on stream_http's stack for one transfer. status stays 0 until the final header block is
// complete, and opened keeps on_open to a single call.
struct StreamCtx {
  CURL* easy = nullptr;
  const HttpStreamHandlers* handlers = nullptr;
  long status = 0;
  bool opened = false;
};

std::size_t on_stream_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ctx = static_cast<StreamCtx*>(user);
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  // libcurl hands over one header line per call; the blank line ends a block, and by then the
  // status code is known.
  if (!ctx->opened && (line == "\r\n" || line == "\n")) {
    long code = 0;
    curl_easy_getinfo(ctx->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // an interim 1xx block is followed by the real one
      ctx->status = code;
      ctx->opened = true;
      if (ctx->handlers->on_open) ctx->handlers->on_open(code);
    }
  }
  return len;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ctx = static_cast<StreamCtx*>(user);
  const std::size_t len = size * n;
  if (ctx->status < 200 || ctx->status > 299) return len;  // an error page is not read
  // Returning 0 ends the transfer with a write error, so a stream stopped by its caller comes back
  // from stream_http as a failure of kind other, not as a status.
  if (ctx->handlers->stop && ctx->handlers->stop()) return 0;
  if (!ctx->handlers->on_chunk || !ctx->handlers->on_chunk(std::string_view(data, len))) return 0;
  return len;
}

// A non-zero result aborts the transfer. This covers quiet periods, when on_stream_body is not
// called.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<StreamCtx*>(user);
  return ctx->handlers->stop && ctx->handlers->stop() ? 1 : 0;
}

}  // namespace

Result<long, HttpFailure> stream_http(const HttpRequest& req, std::chrono::milliseconds connect_limit,
                                      const HttpStreamHandlers& handlers) {
  if (!http_ready()) return HttpFailure{HttpFailureKind::other, "curl_global_init", {}};
  char errbuf[CURL_ERROR_SIZE] = {};
  Prepared p;
  if (!prepare(p, req, errbuf)) return HttpFailure{HttpFailureKind::other, "curl_easy_init", {}};
  CURL* c = p.easy.get();
  StreamCtx ctx;
  ctx.easy = c;
  ctx.handlers = &handlers;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 10L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
  // Without this libcurl never calls the progress function.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);

  const CURLcode rc = curl_easy_perform(c);
  // Once a non-2xx status is known, it is the answer even if the connection breaks while the body
  // is being dropped: a 401 cut short gives 401, a 200 cut short gives a failure.
  if (rc != CURLE_OK && !(ctx.opened && (ctx.status < 200 || ctx.status > 299))) {
    return failure_of(rc, errbuf);
  }
  if (!ctx.opened) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ctx.status);
  return ctx.status;
}

void set_http_test_hooks(std::optional<HttpTestHooks> h) {
  std::lock_guard lk(hooks_mutex);
  hooks = std::move(h);
}

bool http_ready() {
  // The static runs curl_global_init once, with concurrent first callers waiting for it; a failure
  // is remembered for the life of the process.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string http_failure_text(const HttpFailure& failure) {
  if (failure.reason.empty() || failure.reason == failure.detail) return failure.detail;
  if (failure.detail.empty()) return failure.reason;
  return failure.reason + " : " + failure.detail;
}

asio::awaitable<Result<HttpResponse, HttpFailure>> http_send(asio::thread_pool& pool, HttpRequest request,
                                                             std::chrono::milliseconds limit) {
  // The closure owns the request, so the body and strings libcurl points into last as long as the
  // blocking work.
  auto work = [request = std::move(request), limit] { return http_perform(request, limit); };
  auto result = co_await run_blocking(pool, std::move(work));
  co_return result;
}

}  // namespace hz
