/*
 * Keeps the vault in step with the server in two ways. A listener task runs a first cycle, then
 * loops: log in, hold the event stream open on the blocking pool, run a cycle for an announced
 * version above the last known one, and pause three seconds after a failure or a close. A local
 * change instead starts a detached push, or a stop and restart when the settings changed. Work
 * carries its generation, and the listener checks stopped() between steps so that a replaced
 * period ends by itself.
 */
#include "sync/sync_stream.hpp"

#include <chrono>
#include <future>
#include <utility>

#include "common/runtime.hpp"
#include "common/text.hpp"
#include "sync/sync_client.hpp"
#include "sync/sync_cycle.hpp"
#include "sync/sync_http.hpp"
#include "vault/app_state.hpp"

// g++ 12 sees asio's coroutine frame allocator and its sized delete as a mismatch in the coroutines
// below (a false positive of its inliner); the pair is asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace hz {

namespace {

constexpr std::chrono::milliseconds kStreamConnectLimit{12000};
constexpr std::chrono::milliseconds kRetryPause{3000};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::optional<std::uint64_t> parse_version(std::string_view v) {
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: at n = 1844674407370955161 the digit 5 gives the
    // largest 64-bit value and passes, while 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

void emit_status(const SyncApp& app) {
  if (app.events) emit_sync_status(*app.sync, *app.events);
}

// Waits in short steps so a cancelled or replaced period does not linger.
asio::awaitable<void> pause(std::chrono::milliseconds total, const std::function<bool()>& stopped) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + total;
  while (!stopped() && std::chrono::steady_clock::now() < end) {
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100),
                                                                      end - std::chrono::steady_clock::now()));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

// Lines without a usable number are passed over: "data: x" followed by "data: 7" gives 7, the
// space being trimmed by parse_version.
std::optional<std::uint64_t> sync_event_version(std::string_view event) {
  while (!event.empty()) {
    const std::size_t lf = event.find('\n');
    std::string_view line = event.substr(0, lf);
    event = lf == std::string_view::npos ? std::string_view{} : event.substr(lf + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    if (auto v = parse_version(line.substr(5))) return v;
  }
  return std::nullopt;
}

// Fed "data: 7", two LF and "data: 8", it appends 7 and keeps "data: 8" in the buffer until its
// ending arrives. A complete event that is too long or not UTF-8 is skipped without failing; only
// the unfinished remainder decides the return value. Versions are appended, so the caller clears
// the list.
bool SyncEventParser::feed(std::string_view chunk, std::vector<std::uint64_t>& versions) {
  buffer_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t pair = buffer_.find("\n\n", start);
    if (pair == std::string::npos) break;
    const std::string_view event(buffer_.data() + start, pair + 2 - start);
    if (event.size() <= kMaxEventBytes && is_valid_utf8(event)) {
      if (auto v = sync_event_version(event)) versions.push_back(*v);
    }
    start = pair + 2;
  }
  buffer_.erase(0, start);
  return buffer_.size() <= kMaxEventBytes;
}

void set_stream_status(const SyncApp& app, std::uint64_t generation, bool connected, std::optional<std::string> error) {
  {
    auto s = app.sync->lock();
    if (s->generation != generation) return;
    s->connected = connected;
    if (error) {
      s->last_error = std::move(error);
      s->stream_error = true;
    } else if (connected && s->stream_error) {
      // A failure of the last cycle stays until a cycle or a push succeeds.
      s->last_error.reset();
      s->stream_error = false;
    }
  }
  emit_status(app);
}

asio::awaitable<void> push_then_sync_task(SyncApp app, SyncConfig config, std::uint64_t generation,
                                          std::uint64_t base_version) {
  const PushOutcome outcome = co_await push_vault(app, config, generation, base_version);
  if (outcome == PushOutcome::Conflict) co_await sync_cycle(app, config, generation);
  co_return;
}

asio::awaitable<void> sync_event_stream_task(SyncApp app, SyncConfig config, std::uint64_t generation,
                                             std::shared_ptr<std::atomic<bool>> cancelled) {
  // Captures by reference, which holds because the parameters live in the coroutine frame and the
  // reading job is awaited before the frame goes.
  const std::function<bool()> stopped = [&] { return cancelled->load() || sync_generation_stale(*app.sync, generation); };
  co_await sync_cycle(app, config, generation);
  if (!sync_http_client()) co_return;
  const std::string url = trim_server_url(config.url) + "/api/v1/vault/events";
  const auto ex = co_await asio::this_coro::executor;

  // Runs a cycle to its end from the stream's reading thread; the connection waits meanwhile.
  auto run_cycle = [&] {
    try {
      // get() blocks the calling thread until the cycle ends, so this must be called off ex: on
      // its only thread the cycle could never run. An exception is dropped and the stream goes on.
      asio::co_spawn(ex, sync_cycle(app, config, generation), asio::use_future).get();
    } catch (const std::exception&) {
    }
  };

  while (!stopped()) {
    auto token = co_await sync_login(app, config, generation);
    if (!token) {
      if (stopped()) co_return;
      {
        auto s = app.sync->lock();
        if (s->generation == generation && s->last_error) s->stream_error = true;
      }
      co_await pause(kRetryPause, stopped);
      continue;
    }
    HttpRequest request{"GET", url, std::move(token), std::nullopt, std::nullopt};
    SyncEventParser parser;
    std::vector<std::uint64_t> versions;
    bool opened = false;
    HttpStreamHandlers handlers;
    handlers.stop = stopped;
    handlers.on_open = [&](long code) {
      if (code < 200 || code > 299) return;
      opened = true;
      set_stream_status(app, generation, true, std::nullopt);
      bool redo = false;
      {
        auto s = app.sync->lock();
        // A cycle that has not completed in this period is made up here, even if the server
        // announces no newer version.
        redo = s->generation == generation && !s->cycle_done;
      }
      if (redo) run_cycle();
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      versions.clear();
      if (!parser.feed(chunk, versions)) return false;
      for (std::uint64_t v : versions) {
        bool newer = false;
        {
          auto s = app.sync->lock();
          // Read afresh for each version, since a cycle can move it: from 4, with 5 and 6 in one
          // chunk, a cycle that brings it to 6 makes the second one needless.
          newer = s->generation == generation && v > s->last_remote_version;
        }
        if (newer) run_cycle();
        if (stopped()) return false;
      }
      return true;
    };
    auto outcome = co_await run_blocking(*app.blocking, [&] { return stream_http(request, kStreamConnectLimit, handlers); });
    if (stopped()) co_return;
    // Tested first: a stream that opened and later broke counts as a plain disconnect, so no error
    // text is set, whatever outcome holds.
    if (opened) {
      set_stream_status(app, generation, false, std::nullopt);
    } else if (!outcome) {
      set_stream_status(app, generation, false, sync_network_error_text(outcome.error()));
    } else if (*outcome == 401 || *outcome == 403) {
      clear_sync_token(app, generation);
      set_stream_status(app, generation, false, "Identifiants de synchronisation refusés");
    } else {
      set_stream_status(app, generation, false,
                        "Flux de synchronisation indisponible (HTTP " + std::to_string(*outcome) + ")");
    }
    // The request's token is dropped before the wait rather than kept through it; the next round
    // asks sync_login again.
    request.bearer.reset();
    co_await pause(kRetryPause, stopped);
  }
}

StartSyncTask sync_stream_launcher(SyncApp app, asio::any_io_executor ex) {
  return [app = std::move(app), ex](const SyncConfig& config, std::uint64_t generation) -> std::function<void()> {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(ex, sync_event_stream_task(app, config, generation, cancelled), asio::detached);
    // The handle only sets the flag and returns at once; the shared pointer keeps the flag valid
    // if the task has already ended.
    return [cancelled] { cancelled->store(true); };
  };
}

void sync_after_local_change(const SyncApp& app, asio::any_io_executor ex) {
  std::optional<SyncConfig> now = sync_config_snapshot(*app.app);
  std::optional<SyncConfig> old = app.sync->lock()->config;
  if (!now && !old) return;
  if (!now || !old || !(*now == *old)) {
    stop_sync(*app.sync);
    if (!now) {
      emit_status(app);
    } else if (app.events) {
      restart_sync(*app.sync, *app.app, *app.events, sync_stream_launcher(app, ex));
    }
    return;
  }
  if (!now->enabled) return;
  std::optional<VaultDigest> digest;
  if (auto lock = app.app->lock()) {
    if (const auto& open = **lock) digest = payload_digest(open->payload);
  }
  std::uint64_t generation = 0;
  std::uint64_t base = 0;
  {
    auto s = app.sync->lock();
    // An unchanged payload needs no push; when either digest is missing the push goes ahead.
    // Generation and base version are read under the same lock, so they describe the same period.
    if (digest && s->last_digest && *digest == *s->last_digest) return;
    generation = s->generation;
    base = s->last_remote_version;
  }
  asio::co_spawn(ex, push_then_sync_task(app, *now, generation, base), asio::detached);
}

}  // namespace hz
