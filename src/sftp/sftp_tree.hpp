#pragma once
// Directory-tree transfers: walk the source into a plan (every destination directory and every
// file with its size), create the directories, then copy the files one after the other with
// time-paced progress. Walks skip links and, on the local side, everything that is neither a
// directory nor a regular file (a FIFO would hang the copy); remote names that are not one plain
// file name ("/", "\", ":") are skipped, so no name from the server leaves the chosen folder.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "sftp/sftp_sessions.hpp"
#include "sftp/sftp_transfer.hpp"

namespace hz {

class SftpClient;

struct TransferFile {
  std::string source;
  std::string destination;
  std::uint64_t size = 0;
  std::string rel;  // "/" between components, valid UTF-8
};

struct TransferPlan {
  std::vector<std::string> dirs;  // the destination root first, then depth-first pre-order
  std::vector<TransferFile> files;
};

// The progress of one tree transfer: a message per file, between them at most one per 100 ms.
class ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressReporter(ChannelPtr channel, std::uint32_t files_total, std::uint64_t total, Clock now = {});

  // progress_emit: without force, nothing when less than 100 ms passed since the last message.
  asio::awaitable<void> emit(bool force);
  // progress_set_file: names the file and sends at once.
  asio::awaitable<void> set_file(std::string rel);
  void add(std::uint64_t bytes) { progress_.transferred += bytes; }
  void file_done() { *progress_.files_done += 1; }
  const TransferProgress& progress() const { return progress_; }

 private:
  ChannelPtr channel_;
  Clock now_;
  TransferProgress progress_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
};

// Local names that are not valid UTF-8 have their ill-formed bytes replaced in rel and in the
// remote path; the source keeps the bytes that open the file. Blocking.
Result<TransferPlan> walk_local_tree(const std::string& local_root, const std::string& remote_root);
// On the session's strand.
asio::awaitable<Result<TransferPlan>> walk_remote_tree(SftpClient& client, std::string remote_root,
                                                       std::string local_root);

// Both answer the number of files copied. clock: the reporter's (tests pass their own).
asio::awaitable<Result<std::uint32_t>> sftp_upload_dir(Runtime& runtime, SftpSessions& sessions,
                                                       std::string session_id, std::string local_path,
                                                       std::string remote_path, ChannelPtr progress,
                                                       ProgressReporter::Clock clock = {});
asio::awaitable<Result<std::uint32_t>> sftp_download_dir(Runtime& runtime, SftpSessions& sessions,
                                                         std::string session_id, std::string remote_path,
                                                         std::string local_path, ChannelPtr progress,
                                                         ProgressReporter::Clock clock = {});

}  // namespace hz
