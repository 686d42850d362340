#pragma once
// The RDP clipboard of one session without the channel or the desktop: the state the channel's
// callbacks, the session task and the local watcher share, the choices of the callbacks, and the
// session side that turns each message into channel actions (serving local files, copying server
// files into a private folder). Everything here but ClipboardShared belongs to the session thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hz {

inline constexpr std::uint32_t kCfBitmap = 2;
inline constexpr std::uint32_t kCfDib = 8;
inline constexpr std::uint32_t kCfUnicodeText = 13;
inline constexpr std::uint32_t kCfDibV5 = 17;
inline constexpr std::string_view kFileGroupDescriptorW = "FileGroupDescriptorW";
// Long format names (0x02) as well: without them "FileGroupDescriptorW" is cut to 15 characters
// and file copy cannot be agreed in either direction.
inline constexpr std::uint32_t kClientClipboardCaps = 0x3E;
inline constexpr std::uint32_t kStreamFileClipEnabled = 0x04;
inline constexpr std::uint64_t kRemoteCopyLimit = 1'073'741'824;
inline constexpr std::uint32_t kRangeChunk = 524'288;
// One answer to the server's range request holds at most this much; the server asks again from
// where it stopped, so a slow disk or a 4 GiB range never holds the session for long.
inline constexpr std::uint32_t kMaxFileContentsAnswer = 8 * 1024 * 1024;
inline constexpr std::uint32_t kFileContentsSize = 0x1;
inline constexpr std::uint32_t kFileContentsRange = 0x2;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;

struct ClipboardFormat {
  std::uint32_t id = 0;
  std::optional<std::string> name;
  bool operator==(const ClipboardFormat&) const = default;
};

// FILEDESCRIPTORW as exchanged; `name` is the last piece, `rel` the folder path with "\".
struct FileDescriptor {
  std::optional<std::uint64_t> mtime;  // FILETIME
  std::optional<std::uint64_t> size;
  std::string name;
  std::optional<std::string> rel;
  std::optional<std::uint32_t> attributes;
  bool operator==(const FileDescriptor&) const = default;
};

struct LocalFile {
  std::filesystem::path path;
  std::string name;
  std::optional<std::string> rel;
  std::uint64_t size = 0;
  bool is_dir = false;
  std::optional<std::uint64_t> mtime;  // FILETIME, whole seconds
  bool operator==(const LocalFile&) const = default;
};

struct ClipText {
  std::string text;
};
struct ClipImage {
  std::vector<std::uint8_t> dib;
};
struct ClipFiles {
  std::vector<LocalFile> files;
};
using ClipboardContent = std::variant<ClipText, ClipImage, ClipFiles>;

struct WriteText {
  std::string text;
};
struct WriteImage {
  std::vector<std::uint8_t> dib;
};
struct WriteFiles {
  std::vector<std::filesystem::path> paths;
};
using ClipboardWrite = std::variant<WriteText, WriteImage, WriteFiles>;

enum class ClipboardKind { Text, Image };

// A value behind its own lock, held for one copy or one replacement.
template <class T>
class Locked {
 public:
  T get() const {
    std::lock_guard l(m_);
    return v_;
  }
  void set(T v) {
    std::lock_guard l(m_);
    v_ = std::move(v);
  }
  T take() {
    std::lock_guard l(m_);
    return std::exchange(v_, T{});
  }

 private:
  mutable std::mutex m_;
  T v_{};
};

struct ClipboardShared {
  Locked<std::optional<ClipboardContent>> local;
  Locked<std::optional<std::string>> last_remote_text;
  Locked<std::optional<std::uint64_t>> suppress_count;
  Locked<std::optional<ClipboardKind>> pending;
  std::atomic<bool> ready{false};
  std::atomic<bool> files_ok{false};
};

// Messages from the channel callbacks and the watcher to the session thread.
struct ClipReady {};
struct ClipRequestRemoteData {
  std::uint32_t format = 0;
};
struct ClipLocalFormats {
  std::vector<ClipboardFormat> formats;
};
struct ClipLocalFiles {
  std::vector<FileDescriptor> files;
};
struct ClipRemoteDataRequest {
  std::uint32_t format = 0;
};
struct ClipRemoteText {
  std::string text;
};
struct ClipRemoteImage {
  std::vector<std::uint8_t> dib;
};
struct ClipRemoteFiles {
  std::optional<std::uint32_t> clip_data_id;
  std::vector<FileDescriptor> files;
};
struct FileContentsRequest {
  std::optional<std::uint32_t> clip_data_id;
  std::uint64_t position = 0;
  std::uint32_t stream_id = 0;
  std::int32_t index = 0;
  std::uint32_t flags = 0;
  std::uint32_t requested = 0;
  bool operator==(const FileContentsRequest&) const = default;
};
struct ClipFileContentsRequest {
  FileContentsRequest request;
};
struct ClipFileContentsResponse {
  std::uint32_t stream_id = 0;
  bool error = false;
  std::vector<std::uint8_t> data;
};
struct ClipLock {
  std::uint32_t id = 0;
};
struct ClipUnlock {
  std::uint32_t id = 0;
};
// The channel's own chores, done on the session thread before anything else: the client's
// capabilities and temporary folder once the server is ready, and the answer to a format list.
struct ClipChannelHello {};
struct ClipAckFormatList {};
using ClipboardMessage =
    std::variant<ClipReady, ClipRequestRemoteData, ClipLocalFormats, ClipLocalFiles, ClipRemoteDataRequest,
                 ClipRemoteText, ClipRemoteImage, ClipRemoteFiles, ClipFileContentsRequest, ClipFileContentsResponse,
                 ClipLock, ClipUnlock, ClipChannelHello, ClipAckFormatList>;

// What the session thread asks of the channel after one message.
struct ActPaste {
  std::uint32_t format = 0;
};
struct ActAnnounceFormats {
  std::vector<ClipboardFormat> formats;
};
struct ActAnnounceFiles {
  std::vector<FileDescriptor> files;
};
struct ActSubmitData {
  bool error = false;
  std::vector<std::uint8_t> data;
};
struct ActRequestFileContents {
  FileContentsRequest request;
};
struct ActSubmitFileContents {
  std::uint32_t stream_id = 0;
  bool error = false;
  std::vector<std::uint8_t> data;
};
struct ActNotice {
  std::string text;
};
struct ActClipboardActive {};
using ClipboardAction = std::variant<ActPaste, ActAnnounceFormats, ActAnnounceFiles, ActSubmitData,
                                     ActRequestFileContents, ActSubmitFileContents, ActNotice, ActClipboardActive>;

// --- what the channel callbacks decide (they only record and queue).

// The local formats to announce when the server asks for our list: [13], [8] or none.
std::vector<ClipboardFormat> local_format_list(const ClipboardShared& shared);
// The format to fetch from a server announcement (files, then text, then an image), with
// `pending` set accordingly; none when nothing is handled (pending then stays).
std::optional<std::uint32_t> choose_remote_format(ClipboardShared& shared, const std::vector<ClipboardFormat>& formats);
// A format data response: the message it becomes, by what was pending (taken in any case).
std::optional<ClipboardMessage> remote_data_message(ClipboardShared& shared, const std::vector<std::uint8_t>& data,
                                                    bool error);
// UTF-16LE up to the first NUL unit, strictly decoded, trailing NULs removed; none when invalid.
std::optional<std::string> decode_clipboard_text(const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> encode_clipboard_text(const std::string& text);  // with one NUL unit

// "1.0 Go", "2 Ko", "1.5 Mo".
std::string format_transfer_size(std::uint64_t bytes);

// The descriptor sent for one local entry.
FileDescriptor descriptor_of(const LocalFile& f);

// The session side. `copy_root` is the private folder the server's files are copied under; each
// copy gets a fresh folder there, removed with this object.
class ClipboardSession {
 public:
  ClipboardSession(std::shared_ptr<ClipboardShared> shared, std::filesystem::path copy_root);
  ~ClipboardSession();
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;

  std::vector<ClipboardAction> handle(ClipboardMessage message);
  // Set at the end of a copy of server files; the caller hands it to the local clipboard writer.
  std::optional<ClipboardWrite> take_pending_write() { return std::exchange(pending_write_, std::nullopt); }
  ClipboardShared& shared() { return *shared_; }

 private:
  enum class CopyState { Idle, AwaitingSize, Receiving };
  std::vector<ClipboardAction> serve(const FileContentsRequest& r);
  std::vector<ClipboardAction> start_copy(ClipRemoteFiles files);
  std::vector<ClipboardAction> copy_step(ClipFileContentsResponse response);
  std::vector<ClipboardAction> copy_next_remote_file();
  std::vector<ClipboardAction> abandon(std::string notice);
  void close_file();

  std::shared_ptr<ClipboardShared> shared_;
  std::filesystem::path copy_root_;
  std::vector<std::filesystem::path> copy_dirs_;  // removed at the end
  std::vector<LocalFile> offered_;
  std::map<std::uint32_t, std::vector<LocalFile>> snapshots_;
  std::optional<ClipboardWrite> pending_write_;
  std::uint32_t stream_counter_ = 0;
  // The copy of server files.
  CopyState state_ = CopyState::Idle;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  std::filesystem::path target_;
  std::vector<FileDescriptor> descriptors_;
  std::vector<std::filesystem::path> top_items_;
  std::optional<std::uint32_t> clip_data_id_;
  std::uint64_t index_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t stream_id_ = 0;
  std::uint64_t written_total_ = 0;
  std::uint64_t files_written_ = 0;
  std::uint64_t files_in_list_ = 0;
};

// What the 2 s clipboard pass looks at: the one file-contents request of ours awaiting its answer
// and the locks held on the server's data. Time is passed in.
class ClipboardDeadlines {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    Clock::duration request = std::chrono::seconds(60);
    Clock::duration lock_idle = std::chrono::seconds(60);
    Clock::duration lock_max = std::chrono::seconds(7200);
  };
  ClipboardDeadlines() = default;
  explicit ClipboardDeadlines(Limits limits) : limits_(limits) {}
  void request_sent(std::uint32_t stream_id, Clock::time_point now) { outstanding_ = {{stream_id, now}}; }
  void answered(std::uint32_t stream_id) {
    if (outstanding_ && outstanding_->first == stream_id) outstanding_.reset();
  }
  void lock_taken(std::uint32_t id, Clock::time_point now) { locks_[id] = {now, now}; }
  void lock_used(std::uint32_t id, Clock::time_point now) {
    if (auto it = locks_.find(id); it != locks_.end()) it->second.used = now;
  }
  struct Due {
    std::optional<std::uint32_t> failed_stream;  // answer it as a refusal
    std::vector<std::uint32_t> unlock;
  };
  Due due(Clock::time_point now);

 private:
  struct Held {
    Clock::time_point taken, used;
  };
  Limits limits_;
  std::optional<std::pair<std::uint32_t, Clock::time_point>> outstanding_;
  std::map<std::uint32_t, Held> locks_;
};

// The private folder for copies: "halvex-remote-clipboard" in the runtime folder, 0700, checked;
// at the first call of the process, copies left by an earlier run are removed.
std::optional<std::filesystem::path> remote_copy_root();

}  // namespace hz
