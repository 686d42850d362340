#pragma once
// The local side of the RDP clipboard: reading the desktop clipboard into a ClipboardContent
// (copied folders walked into a flat list), writing what the server sent, and the watcher thread
// that announces local changes to its session. The desktop clipboard itself is the platform's.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "rdp/rdp_clipboard.hpp"

namespace hz {

// Messages for one session's thread: unbounded, never waits; the eventfd wakes the session loop.
class ClipboardQueue {
 public:
  ClipboardQueue();
  ~ClipboardQueue();
  ClipboardQueue(const ClipboardQueue&) = delete;
  ClipboardQueue& operator=(const ClipboardQueue&) = delete;
  bool ok() const { return fd_ >= 0; }
  // False once closed: the message is dropped.
  bool push(ClipboardMessage m);
  std::optional<ClipboardMessage> pop();  // resets the eventfd when empty
  int wake_fd() const { return fd_; }
  void close();

 private:
  std::mutex m_;
  std::deque<ClipboardMessage> q_;
  bool closed_ = false;
  int fd_ = -1;
};

inline constexpr std::size_t kMaxLocalFiles = 10'000;

// Appends `path` (and, for a folder, its contents depth first, names in code-point order) unless
// the list is full; links are neither listed nor followed.
void collect_local_files(std::vector<LocalFile>& list, const std::filesystem::path& path,
                         const std::optional<std::string>& rel);
// Blocking: files first (when full), then text, then an image (when full).
std::optional<ClipboardContent> read_local_clipboard(bool full);
// Blocking: writes, then records the change number it made so the watcher does not echo it.
void write_local_clipboard(ClipboardShared& shared, const ClipboardWrite& content);
void spawn_write_local_clipboard(std::shared_ptr<ClipboardShared> shared, ClipboardWrite content);

// What the watcher needs of the desktop; the defaults are the platform's clipboard.
struct LocalClipboardAccess {
  std::function<std::optional<std::uint64_t>()> sequence;  // none: cannot be had
  std::function<bool()> last_change_own;
  std::function<std::optional<ClipboardContent>(bool full)> read;
};
LocalClipboardAccess desktop_clipboard_access();

// Polls every 600 ms until stopped (at the latest when destroyed) or the queue is closed.
class ClipboardWatcher {
 public:
  ClipboardWatcher(std::shared_ptr<ClipboardQueue> queue, std::shared_ptr<ClipboardShared> shared,
                   LocalClipboardAccess access = desktop_clipboard_access(),
                   std::chrono::milliseconds period = std::chrono::milliseconds(600));
  ~ClipboardWatcher();
  void stop();

 private:
  void run();
  std::shared_ptr<ClipboardQueue> queue_;
  std::shared_ptr<ClipboardShared> shared_;
  LocalClipboardAccess access_;
  std::chrono::milliseconds period_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace hz
