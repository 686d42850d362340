/*
 * Carries NetBox calls over the HTTP transport and host names through the resolver, turning both
 * kinds of answer into values the export can use. netbox_requester and netbox_resolver wrap this
 * work as functions to be called repeatedly; the pool and the resolver are held by reference and
 * must outlive them.
 */
#include "netbox/netbox_http.hpp"

#include <chrono>
#include <memory>

#include "common/text.hpp"
#include "netbox/netbox_reply.hpp"

namespace hz {

HttpRequest netbox_http_request(const NetboxClient& client, const NetboxCall& call) {
  HttpRequest req;
  req.method = call.method;
  req.url = netbox_request_url(client, call.path, call.query);
  req.authorization = client.authorization;
  req.headers = {"Accept: application/json"};
  // The replace handler turns invalid UTF-8 in a name into U+FFFD; the default one would throw.
  if (call.body) req.json_data = call.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  req.insecure_tls = client.insecure_tls;
  return req;
}

asio::awaitable<Result<nlohmann::json>> netbox_request(asio::thread_pool& pool, const NetboxClient& client,
                                                       NetboxCall call, std::chrono::milliseconds limit) {
  HttpRequest req = netbox_http_request(client, call);
  auto sent = co_await http_send(pool, std::move(req), limit);
  if (!sent.ok()) {
    const HttpFailure& f = sent.error();
    co_return make_error(netbox_transport_message(f.kind == HttpFailureKind::timeout, http_failure_text(f)));
  }
  // Any HTTP status arrives here, errors included; only transport failures returned above.
  const std::string body = utf8_lossy(sent->body);
  co_return netbox_reply_value(static_cast<int>(sent->status), body);
}

namespace {

// The frame keeps the client alive, whatever becomes of the function that started it.
asio::awaitable<Result<nlohmann::json>> request_with(asio::thread_pool& pool, std::shared_ptr<const NetboxClient> client,
                                                     NetboxCall call, std::chrono::milliseconds limit) {
  auto reply = co_await netbox_request(pool, *client, std::move(call), limit);
  co_return reply;
}

}  // namespace

NetboxRequest netbox_requester(asio::thread_pool& pool, NetboxClient client, std::chrono::milliseconds limit) {
  auto shared = std::make_shared<const NetboxClient>(std::move(client));
  // Each call hands its own shared pointer to the coroutine, so a request still running survives
  // the destruction of this function object.
  return [&pool, shared, limit](NetboxCall call) { return request_with(pool, shared, std::move(call), limit); };
}

NetboxResolve netbox_resolver(NameResolver& resolver, std::chrono::milliseconds limit) {
  // The name is taken by value and so lives in the coroutine frame, but the captures live in the
  // function object, which must last until the look-up ends.
  return [&resolver, limit](std::string name) -> asio::awaitable<DnsOutcome> {
    const std::chrono::steady_clock::duration wait = limit;
    auto found = co_await resolver.resolve(name, 0, LookupUse::interactive, wait);
    std::vector<asio::ip::address> answer;
    LookupEnd end = LookupEnd::answered;
    if (found.ok()) {
      for (const auto& ep : *found) answer.push_back(ep.address());
    } else if (found.message() == kLookupTimedOutText) {
      // Failures are told apart by their message text. "No address" stays answered with an empty
      // list, which netbox_dns_outcome words differently from a failed look-up.
      end = LookupEnd::timed_out;
    } else if (found.message() != kLookupNoAddressText) {
      end = LookupEnd::failed;
    }
    co_return netbox_dns_outcome(name, end, answer);
  };
}

}  // namespace hz
