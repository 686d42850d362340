/*
 * Runs blocking name look-ups on detached threads while a coroutine waits with a deadline. resolve
 * makes a Request, then either takes a slot and starts a thread or queues the request; a thread
 * that finishes picks the next queued request itself. Shared holds the counts and the queue under
 * its mutex, and the threads co-own it because they may outlive the NameResolver. Each Request
 * guards its answer and wake-up with its own mutex; where both are held, Shared's is locked first.
 */
#include "common/name_resolver.hpp"

#include <netdb.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace hz {

Result<Endpoints> system_name_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return make_error(::gai_strerror(rc));
  Endpoints eps;
  for (addrinfo* a = res; a; a = a->ai_next) {
    asio::ip::tcp::endpoint ep;
    std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
    ep.resize(a->ai_addrlen);
    eps.push_back(ep);
  }
  ::freeaddrinfo(res);
  if (eps.empty()) return make_error(std::string(kLookupNoAddressText));
  return eps;
}

namespace {

// A lone void(error_code) signature is ambiguous in this asio; the int is unused.
using Wakeup = asio::experimental::concurrent_channel<void(std::error_code, int)>;

struct Request {
  Request(std::string h, std::uint16_t p, LookupUse u) : host(std::move(h)), port(p), use(u) {}
  const std::string host;
  const std::uint16_t port;
  const LookupUse use;
  std::mutex m;
  Wakeup* wakeup = nullptr;  // the waiter's; null once it left, so a late answer is dropped
  std::optional<Result<Endpoints>> answer;

  bool left() {
    std::lock_guard l(m);
    return wakeup == nullptr;
  }
  // The answer is stored before the wake-up goes out, so a woken waiter finds it. Holding m across
  // try_send keeps the channel alive, since Leave needs the same mutex to clear the pointer.
  void deliver(Result<Endpoints> r) {
    std::lock_guard l(m);
    if (!wakeup) return;
    answer.emplace(std::move(r));
    wakeup->try_send(std::error_code{}, 0);
  }
};

}  // namespace

struct NameResolver::Shared {
  NameLookup lookup;
  NameLookupLimits limits;
  mutable std::mutex m;
  std::size_t running = 0;
  std::size_t running_background = 0;
  std::deque<std::shared_ptr<Request>> waiting;  // in arrival order, interactive taken first
  bool stopped = false;

  // Call under m. With limits 16 and 8, and 8 background look-ups among 11 running, a background
  // request waits but an interactive one starts.
  bool may_start(LookupUse use) const {
    if (running >= limits.threads) return false;
    return use == LookupUse::interactive || running_background < limits.background;
  }
  void take(LookupUse use) {
    ++running;
    if (use == LookupUse::background) ++running_background;
  }
  void give_back(LookupUse use) {
    --running;
    if (use == LookupUse::background) --running_background;
  }
  // The next queued request a freed thread may run (under m).
  std::shared_ptr<Request> next() {
    for (LookupUse use : {LookupUse::interactive, LookupUse::background}) {
      if (!may_start(use)) continue;
      auto it = std::find_if(waiting.begin(), waiting.end(), [use](const auto& r) { return r->use == use; });
      if (it == waiting.end()) continue;
      auto r = std::move(*it);
      waiting.erase(it);
      take(use);
      return r;
    }
    return nullptr;
  }
};

namespace {

void run_lookups(std::shared_ptr<NameResolver::Shared> s, std::shared_ptr<Request> r) {
  while (r) {
    // The waiter may have left after its request was taken from the queue; the look-up is skipped,
    // but the slot is still given back below.
    if (!r->left()) {
      // This error stands if the look-up throws; an exception leaving a detached thread would end
      // the program.
      Result<Endpoints> a = make_error("échec de la résolution");
      try {
        a = s->lookup(r->host, r->port);
      } catch (...) {
      }
      r->deliver(std::move(a));
    }
    // One lock covers giving the slot back and choosing the next request, so none can be queued
    // unnoticed in between.
    std::lock_guard l(s->m);
    s->give_back(r->use);
    r = s->stopped ? nullptr : s->next();
  }
}

// Starts a thread for r, which already holds its slot (under s->m).
void start_thread(const std::shared_ptr<NameResolver::Shared>& s, std::shared_ptr<Request> r) {
  try {
    std::thread(run_lookups, s, r).detach();
  } catch (const std::system_error&) {
    // The thread was given copies, so r is still valid here.
    s->give_back(r->use);
    r->deliver(make_error("plus de ressources pour résoudre le nom"));
  }
}

}  // namespace

NameResolver::NameResolver(NameLookup lookup, NameLookupLimits limits) : shared_(std::make_shared<Shared>()) {
  shared_->lookup = std::move(lookup);
  shared_->limits = limits;
  // With no thread allowed, no request could ever start. A background limit of 0 stays 0, and
  // background requests then run out their deadline.
  shared_->limits.threads = std::max<std::size_t>(shared_->limits.threads, 1);
  shared_->limits.background = std::min(shared_->limits.background, shared_->limits.threads);
}

NameResolver::~NameResolver() {
  std::lock_guard l(shared_->m);
  shared_->stopped = true;
  // Only queued requests are answered here; a running look-up goes on, and its thread ends after
  // it.
  for (auto& r : shared_->waiting) r->deliver(make_error("résolution arrêtée"));
  shared_->waiting.clear();
}

std::size_t NameResolver::threads_in_use() const {
  std::lock_guard l(shared_->m);
  return shared_->running;
}

asio::awaitable<Result<Endpoints>> NameResolver::resolve(std::string host, std::uint16_t port, LookupUse use,
                                                         std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  // Room for one message, so a wake-up sent before async_receive begins is not lost.
  Wakeup wakeup(ex, 1);
  auto req = std::make_shared<Request>(std::move(host), port, use);
  // Set before a thread can see the request: run_lookups takes null to mean that the waiter left.
  req->wakeup = &wakeup;
  // However the wait ends (answer, deadline, cancellation), the request forgets the channel and
  // leaves the queue before the channel goes.
  struct Leave {
    Shared& s;
    std::shared_ptr<Request>& r;
    ~Leave() {
      {
        std::lock_guard l(s.m);
        std::erase(s.waiting, r);
      }
      std::lock_guard l(r->m);
      r->wakeup = nullptr;
    }
  } leave{*shared_, req};
  {
    std::lock_guard l(shared_->m);
    if (shared_->stopped) {
      co_return make_error("résolution arrêtée");
    } else if (shared_->may_start(use)) {
      shared_->take(use);
      start_thread(shared_, req);
    } else {
      shared_->waiting.push_back(req);
    }
  }
  asio::steady_timer timer(ex, limit);
  (void)co_await (wakeup.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  // Declared after leave, so this lock is released before ~Leave takes the same mutex.
  std::lock_guard l(req->m);
  // The answer itself is checked, not which wait ended, so one arriving just as the timer fires is
  // still returned.
  if (req->answer) co_return std::move(*req->answer);
  co_return make_error(std::string(kLookupTimedOutText));
}

}  // namespace hz
