#pragma once
// What sets a sync going besides sync_now: a local change (push, then a cycle on 409) and the
// server's event stream (a cycle for every newer version announced).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "sync/sync_context.hpp"
#include "sync/sync_state.hpp"

namespace hz {

// The version of one event's first "data:" line that holds an unsigned 64-bit number, if any.
std::optional<std::uint64_t> sync_event_version(std::string_view event);

// Splits the stream into events (two LF end one) and answers, per complete event, its version.
class SyncEventParser {
 public:
  // An event that grows past this without ending drops the connection.
  static constexpr std::size_t kMaxEventBytes = 64 * 1024;
  // False when the buffered event is over the bound.
  bool feed(std::string_view chunk, std::vector<std::uint64_t>& versions);

 private:
  std::string buffer_;
};

// Guarded writer: connected flag and, with an error, lastError (marked as the stream's own).
void set_stream_status(const SyncApp& app, std::uint64_t generation, bool connected,
                       std::optional<std::string> error);

asio::awaitable<void> push_then_sync_task(SyncApp app, SyncConfig config, std::uint64_t generation,
                                          std::uint64_t base_version);
// Ends at a stale generation or when *cancelled is set.
asio::awaitable<void> sync_event_stream_task(SyncApp app, SyncConfig config, std::uint64_t generation,
                                             std::shared_ptr<std::atomic<bool>> cancelled);

// The launcher restart_sync takes: the stream task on ex, its handle sets the cancel flag.
StartSyncTask sync_stream_launcher(SyncApp app, asio::any_io_executor ex);

// After a save, a master-password change or a stored key, with the open-vault lock released.
// Never waits on the network: the push runs detached on ex.
void sync_after_local_change(const SyncApp& app, asio::any_io_executor ex);

}  // namespace hz
