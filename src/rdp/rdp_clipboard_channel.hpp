#pragma once
// The clipboard on FreeRDP's cliprdr channel. RdpClipboardChannel is what the connection plugs
// into the channel: its callbacks (FreeRDP's thread) only record flags in ClipboardShared and queue
// messages. SessionClipboard is the session thread's side: it takes the messages, does the work
// (the channel's chores, local files, the copy of server files), answers through the channel and
// runs the 2 s pass for locks and unanswered requests.
#include <atomic>
#include <chrono>
#include <memory>

#include "common/channel.hpp"
#include "rdp/rdp_local_clipboard.hpp"

typedef struct _cliprdr_client_context CliprdrClientContext;

namespace hz {

// The format id under which local files are announced ("FileGroupDescriptorW").
inline constexpr std::uint32_t kLocalFileListFormat = 0xC0A1;

class RdpClipboardChannel {
 public:
  RdpClipboardChannel();
  ~RdpClipboardChannel();
  RdpClipboardChannel(const RdpClipboardChannel&) = delete;
  RdpClipboardChannel& operator=(const RdpClipboardChannel&) = delete;
  bool ok() const { return queue_->ok(); }
  // From FreeRDP's channel-connected event.
  void attach(CliprdrClientContext* context);
  void detach();
  CliprdrClientContext* context() const { return context_.load(); }
  const std::shared_ptr<ClipboardShared>& shared() const { return shared_; }
  const std::shared_ptr<ClipboardQueue>& queue() const { return queue_; }
  // The format of the last data request sent to the server; set by the session thread.
  std::atomic<std::uint32_t> requested_format{0};
  // The server's id for its "FileGroupDescriptorW", from its last format list.
  std::atomic<std::uint32_t> server_file_format{0};
  std::atomic<std::uint32_t> file_list_lock{0};  // clip data id sent with the last file-list request
  std::atomic<bool> file_list_locked{false};
  std::atomic<std::uint32_t> negotiated{0};

 private:
  std::shared_ptr<ClipboardShared> shared_;
  std::shared_ptr<ClipboardQueue> queue_;
  std::atomic<CliprdrClientContext*> context_{nullptr};
};

class SessionClipboard {
 public:
  SessionClipboard(RdpClipboardChannel& channel, Channel& events, std::filesystem::path copy_root,
                   ClipboardDeadlines::Limits limits = {}, LocalClipboardAccess access = desktop_clipboard_access());
  ~SessionClipboard();
  int wake_fd() const { return channel_.queue()->wake_fd(); }
  int tick_fd() const { return tick_fd_; }
  bool ok() const { return tick_fd_ >= 0; }
  // One message, handled to its end.
  void on_wake();
  // The clipboard tick: reads the timer; releases old locks, fails requests left unanswered.
  void on_tick();

 private:
  void run(std::vector<ClipboardAction> actions);
  void hello();
  using Clock = std::chrono::steady_clock;
  RdpClipboardChannel& channel_;
  Channel& events_;
  ClipboardSession session_;
  std::unique_ptr<ClipboardWatcher> watcher_;
  int tick_fd_ = -1;
  std::vector<FileDescriptor> announced_files_;
  std::uint32_t next_lock_ = 0;
  ClipboardDeadlines deadlines_;
};

}  // namespace hz
