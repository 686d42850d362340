#pragma once
// File transfers over an SFTP session: the progress message and its pacing, and the pipelined
// copy of one file each way (many READs or WRITEs of at most 64 KiB in flight, written to the
// destination in order). A download writes "<name>.part" beside the destination and renames it
// over the destination only once the last byte is written, so a failure leaves the old file as
// it was.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "sftp/sftp_sessions.hpp"

namespace hz {

class SftpClient;

inline constexpr std::uint32_t kTransferChunk = 65536;

struct TransferProgress {
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  std::optional<std::string> file;
  std::optional<std::uint32_t> files_done;
  std::optional<std::uint32_t> files_total;
};
// Compact JSON, keys in the order transferred, total, file, filesDone, filesTotal; absent ones left out.
std::string transfer_progress_json(const TransferProgress& progress);
// The channel's answer; callers ignore it (a page that has gone never stops a transfer).
bool send_transfer_progress(Channel* channel, TransferProgress progress);
// Waits while the page has many messages waiting, then sends. Pass a named value: g++ 12
// destroys a temporary made inside a co_await expression twice.
asio::awaitable<void> report_progress(const ChannelPtr& channel, const TransferProgress& progress);

// Bytes between two messages of a single-file transfer: max(total / 100, 256 KiB).
std::uint64_t report_step(std::uint64_t total);

// How a copy ended: the side that failed decides the caller's text.
struct CopyOutcome {
  enum Kind { ok, remote_failed, local_failed } kind = ok;
  std::string text;
};
// Called after each chunk has reached the destination (download) or been acknowledged (upload).
using ChunkDone = std::function<asio::awaitable<void>(std::uint64_t bytes)>;

// One open handle of the file to read, on one SFTP channel.
struct ReadSource {
  SftpClient* client;
  std::string handle;
};
// Reads the remote file to its end into fd, many READs in flight, spread over the sources (each
// channel has its own receive window); short reads are asked again from where they stopped.
// known_size bounds the requests when the size is known. On the session's strand.
asio::awaitable<CopyOutcome> pull_remote_file(const std::vector<ReadSource>& sources, asio::thread_pool& pool, int fd,
                                              std::optional<std::uint64_t> known_size, const ChunkDone& done);
// Writes fd's content to the open remote handle, many WRITEs in flight. On the session's strand.
asio::awaitable<CopyOutcome> push_local_file(SftpClient& client, asio::thread_pool& pool, const std::string& handle,
                                             int fd, const ChunkDone& done);

// The local side of a download: "<path>.part" created exclusively (never through a link), then
// renamed over path. Dropped unfinished, it removes the ".part".
class PartFile {
 public:
  static Result<PartFile> create(const std::string& path);
  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();
  int fd() const { return fd_; }
  // Closes and renames over the destination; the error is the system's text.
  Status finish();

 private:
  PartFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  bool done_ = false;
};

// A local file opened for reading; closed when dropped.
class LocalReader {
 public:
  static Result<LocalReader> open(const std::string& path);
  LocalReader(LocalReader&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LocalReader& operator=(LocalReader&&) = delete;
  ~LocalReader();
  int fd() const { return fd_; }
  // 0 when the size cannot be read.
  std::uint64_t size() const;

 private:
  explicit LocalReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

asio::awaitable<Status> sftp_download(Runtime& runtime, SftpSessions& sessions, std::string session_id,
                                      std::string remote_path, std::string local_path, ChannelPtr progress);
asio::awaitable<Status> sftp_upload(Runtime& runtime, SftpSessions& sessions, std::string session_id,
                                    std::string local_path, std::string remote_path, ChannelPtr progress);

}  // namespace hz
