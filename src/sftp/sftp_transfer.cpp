/*
 * Copies one file between the local disk and an SFTP server, keeping many requests in flight.
 * sftp_download and sftp_upload look the session up and hand its run() a coroutine that opens both
 * ends, then calls pull_remote_file or push_local_file. Those two loops know nothing of user
 * texts: they return a CopyOutcome naming the side that failed, and the caller words the error.
 * Progress travels the other way, from the loop through ChunkDone and SinglePacing to
 * report_progress. A download must end with PartFile::finish, since a PartFile dropped before that
 * deletes its ".part".
 */
#include "sftp/sftp_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include <nlohmann/json.hpp>

#include "sftp/sftp_client.hpp"
#include "sftp/sftp_session.hpp"

namespace hz {

namespace {

using namespace sftp;

// Requests in flight per transfer: 32 of 64 KiB fill OpenSSH's 2 MiB channel window.
constexpr std::size_t kWindow = 32;
// Messages waiting for the page before a transfer waits for it.
constexpr std::size_t kProgressBacklog = 256;
// Files from this size on are read through two channels.
constexpr std::uint64_t kSpreadFrom = 8u << 20;
// Writes up to this size go to the page cache at once: a hop to the blocking pool and back costs
// more than they do, and a folder of small files pays that hop for every file.
constexpr std::size_t kInlineWrite = 256u << 10;

std::string errno_text(int e) { return std::strerror(e); }

// Writes every chunk, in order; the system's text on failure.
Status write_all(int fd, std::vector<std::string>& chunks) {
  // The iovecs point into the chunks' own buffers, so the chunks must stay unchanged until this
  // returns.
  std::vector<iovec> iov;
  iov.reserve(chunks.size());
  for (auto& c : chunks) iov.push_back({c.data(), c.size()});
  std::size_t at = 0;
  while (at < iov.size()) {
    // writev refuses more than IOV_MAX entries in one call; the loop comes back for the rest.
    const ssize_t n = ::writev(fd, iov.data() + at, static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    // A short write may end inside a chunk. With chunks of 100 and 50 bytes and n = 120, the first
    // is passed over, left becomes 20, and the second restarts 20 bytes in with 30 to go.
    auto left = static_cast<std::size_t>(n);
    while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
    if (left > 0) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return {};
}

// Reads until len bytes are in or the file ends, so a count below len means end of file.
// push_local_file relies on that to stop reading.
Result<std::size_t> read_some(int fd, char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

CopyOutcome remote_failure(std::string text) { return {CopyOutcome::remote_failed, std::move(text)}; }
CopyOutcome local_failure(std::string text) { return {CopyOutcome::local_failed, std::move(text)}; }

// The text of a reply that should have been a plain success.
std::optional<std::string> failure_of(const Result<Reply>& r) {
  // An empty optional means success; a failed wait, a status other than kOk and a reply of another
  // type each give a text.
  if (!r) return r.message();
  if (const auto* s = std::get_if<StatusReply>(&*r)) {
    if (s->code == kOk) return std::nullopt;
    return sftp_status_text(*s);
  }
  return std::string("réponse SFTP inattendue");
}

// Byte-paced messages of a single-file transfer.
struct SinglePacing {
  // Sums the bytes copied and sends a message once at least step bytes have passed since the last
  // one. For a 100 MiB file step is 1048576, so 64 KiB chunks give one message in every 16. The
  // ChunkDone lambdas hold it by reference, so it must outlive the copy.
  ChannelPtr channel;
  std::uint64_t total = 0, step = 0, transferred = 0, last = 0;
  asio::awaitable<void> chunk(std::uint64_t n) {
    transferred += n;
    if (transferred - last >= step) {
      last = transferred;
      const TransferProgress p{transferred, total, {}, {}, {}};
      co_await report_progress(channel, p);
    }
  }
};

asio::awaitable<Status> download_on_strand(Runtime& runtime, std::shared_ptr<SftpSession> session,
                                           std::string remote_path, std::string local_path, ChannelPtr progress) {
  SftpClient& c = session->client();
  auto& pool = runtime.blocking_pool();
  std::string stat_path = remote_path;
  auto attrs = co_await c.stat(std::move(stat_path));
  std::optional<std::uint64_t> known;
  // A failed stat or a reply without a size does not stop the download: known stays empty, the
  // copy reads until EOF, and the messages show a total of 0.
  if (attrs && attrs->size) known = *attrs->size;
  const std::uint64_t total = known.value_or(0);

  std::string open_path = remote_path;
  auto handle = co_await c.open_file(std::move(open_path), kFxfRead);
  if (!handle) co_return make_error("Ouverture du fichier distant impossible : " + handle.message());
  // The ".part" is created only after the remote OPEN succeeded, so a missing remote file leaves
  // nothing on the local disk.
  auto create = [&local_path] { return PartFile::create(local_path); };
  auto part = co_await run_blocking(pool, std::move(create));
  if (!part) {
    // Remote handles are plain strings with no destructor, so each path out after the OPEN has to
    // close them itself.
    c.close_handle_no_wait(*handle);
    co_return make_error("Écriture locale impossible : " + part.message());
  }

  // A large file also reads through a second channel: libssh's fixed receive window per channel
  // would otherwise cap a download on a distant server.
  std::vector<ReadSource> sources{{&c, *handle}};
  if (known && *known >= kSpreadFrom) {
    auto extras = co_await session->extra_clients(2);
    for (SftpClient* extra : extras) {
      std::string again = remote_path;
      auto h = co_await extra->open_file(std::move(again), kFxfRead);
      // An extra channel whose OPEN fails is left out; the copy works with the first source alone.
      if (h) sources.push_back({extra, std::move(h).value()});
    }
  }
  SinglePacing pacing{progress, total, report_step(total)};
  const TransferProgress first{0, total, {}, {}, {}};
  co_await report_progress(progress, first);
  ChunkDone done = [&pacing](std::uint64_t n) { return pacing.chunk(n); };
  auto outcome = co_await pull_remote_file(sources, pool, part->fd(), known, done);
  // Closing comes before the outcome is looked at, so success and failure both release every
  // handle. Nothing was written through them, so the replies are not waited for.
  for (const auto& s : sources) s.client->close_handle_no_wait(s.handle);
  if (outcome.kind == CopyOutcome::remote_failed) co_return make_error("Téléchargement interrompu : " + outcome.text);
  if (outcome.kind == CopyOutcome::local_failed) co_return make_error("Écriture locale impossible : " + outcome.text);
  // The bytes since the last paced message may be fewer than step, so the final count is sent
  // apart. It leaves before the rename: a full count does not yet mean that the download
  // succeeded.
  const TransferProgress last{pacing.transferred, total, {}, {}, {}};
  co_await report_progress(progress, last);
  auto finish = [&part] { return part->finish(); };
  auto finished = co_await run_blocking(pool, std::move(finish));
  if (!finished) co_return make_error("Écriture locale impossible : " + finished.message());
  co_return Status{};
}

asio::awaitable<Status> upload_on_strand(Runtime& runtime, std::shared_ptr<SftpSession> session,
                                         std::string local_path, std::string remote_path, ChannelPtr progress) {
  SftpClient& c = session->client();
  auto& pool = runtime.blocking_pool();
  auto open = [&local_path] { return LocalReader::open(local_path); };
  auto reader = co_await run_blocking(pool, std::move(open));
  if (!reader) co_return make_error("Lecture locale impossible : " + reader.message());
  // The size feeds only the progress messages; the copy itself reads to the end of the file,
  // whatever this says.
  auto size = [&reader] { return reader->size(); };
  const std::uint64_t total = co_await run_blocking(pool, std::move(size));

  // This OPEN empties an existing remote file, so the local file is opened first: an unreadable
  // source then fails with the remote file untouched.
  auto handle = co_await c.open_file(std::move(remote_path), kFxfWrite | kFxfCreat | kFxfTrunc);
  if (!handle) co_return make_error("Création du fichier distant impossible : " + handle.message());
  SinglePacing pacing{progress, total, report_step(total)};
  const TransferProgress first{0, total, {}, {}, {}};
  co_await report_progress(progress, first);
  ChunkDone done = [&pacing](std::uint64_t n) { return pacing.chunk(n); };
  auto outcome = co_await push_local_file(c, pool, *handle, reader->fd(), done);
  if (outcome.kind != CopyOutcome::ok) {
    c.close_handle_no_wait(*handle);
    co_return make_error((outcome.kind == CopyOutcome::local_failed ? "Lecture locale impossible : "
                                                                    : "Envoi interrompu : ") +
                         outcome.text);
  }
  const TransferProgress last{pacing.transferred, total, {}, {}, {}};
  co_await report_progress(progress, last);
  // Unlike after a download, this reply is waited for, because a server may report a failed write
  // only at CLOSE.
  auto closed = co_await c.close_handle(*handle);
  if (!closed) co_return make_error("Fermeture du fichier distant impossible : " + closed.message());
  co_return Status{};
}

}  // namespace

std::string transfer_progress_json(const TransferProgress& p) {
  nlohmann::ordered_json j;
  j["transferred"] = p.transferred;
  j["total"] = p.total;
  if (p.file) j["file"] = *p.file;
  if (p.files_done) j["filesDone"] = *p.files_done;
  if (p.files_total) j["filesTotal"] = *p.files_total;
  // The replace handler turns invalid UTF-8 in a file name into U+FFFD; the default handler would
  // throw and end the transfer.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool send_transfer_progress(Channel* channel, TransferProgress progress) {
  if (!channel) return false;
  return channel->push(transfer_progress_json(progress));
}

asio::awaitable<void> report_progress(const ChannelPtr& channel, const TransferProgress& progress) {
  if (!channel) co_return;
  // Waiting starts at 256 messages and aims for fewer than 128, so a slow page gets a real pause
  // and not one wait per message.
  if (channel->backlog() >= kProgressBacklog) co_await wait_below(*channel, kProgressBacklog / 2);
  (void)send_transfer_progress(channel.get(), progress);
}

// The two terms meet at 25 MiB (26214400 / 100 = 262144). Smaller files, and an unknown total of
// 0, use 262144.
std::uint64_t report_step(std::uint64_t total) { return std::max<std::uint64_t>(total / 100, 262144); }

// Requests leave in offset order and their replies are awaited in the order sent. Data is parked
// in held until it joins the written end, then goes to fd in order, which lets fd be written
// without seeking.
asio::awaitable<CopyOutcome> pull_remote_file(const std::vector<ReadSource>& sources, asio::thread_pool& pool, int fd,
                                              std::optional<std::uint64_t> known, const ChunkDone& done) {
  struct Read {
    std::uint64_t offset;
    std::uint32_t length;
    SftpPendingPtr pending;
  };
  std::deque<Read> flight;
  std::map<std::uint64_t, std::string> held;  // arrived, waiting for the bytes before them
  // next is the offset of the next new request, written the end of the bytes already in fd, and
  // eof_at the lowest offset where the server reported the end (UINT64_MAX until then).
  std::uint64_t next = 0, written = 0, eof_at = UINT64_MAX;
  std::uint32_t chunk = kTransferChunk;
  std::size_t turn = 0;
  // Sources take turns by request: with two of them, the chunks at 0 and 128 KiB go to the first
  // and the one at 64 KiB to the second.
  auto issue = [&](std::uint64_t offset, std::uint32_t length) {
    const ReadSource& s = sources[turn++ % sources.size()];
    Request r = ReadReq{0, s.handle, offset, length};
    flight.push_back({offset, length, s.client->send(std::move(r))});
  };
  const std::size_t window = kWindow * sources.size();
  // With a known size the requests stop at it, plus one at the end itself to see EOF (or growth).
  auto fill = [&] {
    // Held chunks count against the window too; otherwise one late chunk would let those after it
    // pile up in memory.
    while (flight.size() + held.size() < window && eof_at == UINT64_MAX) {
      // With known = 100000 the requests are 65536 bytes at 0, 34464 at 65536, then a full chunk
      // at 100000 that should meet EOF. next is then past known and the loop stops.
      if (known && next > *known) break;
      std::uint32_t length = chunk;
      if (known && next < *known) length = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, *known - next));
      issue(next, length);
      next += length;
    }
  };
  fill();
  std::vector<std::string> ready;
  while (!flight.empty()) {
    // Every answer already in goes through before the file is written, so that one hop to the
    // blocking pool writes as much as possible.
    do {
      Read r = std::move(flight.front());
      flight.pop_front();
      auto reply = co_await SftpClient::wait(*r.pending);
      if (!reply) co_return remote_failure(reply.message());
      if (auto* s = std::get_if<StatusReply>(&*reply)) {
        if (s->code != kEof) co_return remote_failure(sftp_status_text(*s));
        // Several requests may lie past the end, and their EOFs can come from different channels;
        // the lowest offset is the one that counts.
        eof_at = std::min(eof_at, r.offset);
      } else if (auto* d = std::get_if<DataReply>(&*reply)) {
        const std::size_t n = d->data.size();
        // A longer answer would overlap the chunk requested after it.
        if (n > r.length) co_return remote_failure("réponse SFTP plus longue que demandé");
        // No data counts as EOF. Treated as a short read, it would be asked again at the same
        // offset without end.
        if (n == 0) {
          eof_at = std::min(eof_at, r.offset);
        } else if (r.offset < eof_at) {
          if (known && r.offset + n > *known) known.reset();  // the file grew: read on to its end
          if (n < r.length) {
            // A server that caps its reads: ask for the rest now, and no more than it gives from then on.
            issue(r.offset + n, r.length - static_cast<std::uint32_t>(n));
            // If 65536 bytes were asked and 32768 came, the other 32768 are requested at once and
            // later requests ask for 32768. The floor of 4096 keeps one tiny answer from making
            // all later requests tiny.
            chunk = std::max<std::uint32_t>(std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(n)), 4096);
          }
          held.emplace(r.offset, std::move(d->data));
        }
      } else {
        co_return remote_failure("réponse SFTP inattendue");
      }
    } while (!flight.empty() && SftpClient::ready(*flight.front().pending));
    fill();  // the next requests leave before the disk is waited for
    // Everything contiguous from the written end goes to the file, 64 chunks per call.
    while (!held.empty() && held.begin()->first == written) {
      ready.clear();
      std::uint64_t end = written;
      while (!held.empty() && held.begin()->first == end && ready.size() < 64) {
        auto node = held.extract(held.begin());
        // The size must be added before the next line moves the string out.
        end += node.mapped().size();
        ready.push_back(std::move(node.mapped()));
      }
      auto write = [fd, &ready] { return write_all(fd, ready); };
      Status st;
      // Up to 262144 bytes, four full chunks, are written right here on the strand; a longer run
      // goes to the pool while this coroutine waits, so ready stays unchanged under it.
      if (end - written <= kInlineWrite) st = write();
      else st = co_await run_blocking(pool, std::move(write));
      if (!st) co_return local_failure(st.message());
      for (const auto& c : ready) {
        written += c.size();
        co_await done(c.size());
      }
    }
    // Writing has emptied held and so made room in the window. Without this second call, a window
    // full of held chunks could leave flight empty and end the loop before the end of the file.
    fill();
  }
  // Bytes after a hole: the file changed under the copy (a read past its new end met EOF).
  if (!held.empty()) co_return remote_failure("le fichier distant a changé pendant la copie");
  co_return CopyOutcome{};
}

// Alternates between reading a batch and waiting for the oldest reply. The first two passes queue
// 32 WRITEs; 16 replies must then come in before the next batch is read, so flight stays within
// kWindow.
asio::awaitable<CopyOutcome> push_local_file(SftpClient& client, asio::thread_pool& pool, const std::string& handle,
                                             int fd, const ChunkDone& done) {
  struct Write {
    std::uint32_t length;
    SftpPendingPtr pending;
  };
  std::deque<Write> flight;
  // One buffer for the transfer, read 16 chunks at a time (one hop to the blocking pool); each
  // WRITE is copied into the send queue, so the buffer is free again at once.
  constexpr std::size_t kReadAhead = 16;
  std::string buffer(kTransferChunk * kReadAhead, '\0');
  std::uint64_t offset = 0;
  bool at_end = false;
  for (;;) {
    if (!at_end && flight.size() + kReadAhead <= kWindow) {
      auto read = [fd, &buffer] { return read_some(fd, buffer.data(), buffer.size()); };
      auto n = co_await run_blocking(pool, std::move(read));
      if (!n) co_return local_failure(n.message());
      // A file whose size is an exact multiple of the buffer ends on a further read of 0 bytes,
      // which queues nothing.
      if (*n < buffer.size()) at_end = true;
      for (std::size_t at = 0; at < *n; at += kTransferChunk) {
        const std::size_t len = std::min<std::size_t>(kTransferChunk, *n - at);
        flight.push_back({static_cast<std::uint32_t>(len),
                          client.send_write(handle, offset, std::string_view(buffer.data() + at, len))});
        offset += len;
      }
      continue;
    }
    // With nothing in flight the branch above would have read again unless at_end was set, so an
    // empty queue here means that all is sent and acknowledged.
    if (flight.empty()) break;
    Write w = std::move(flight.front());
    flight.pop_front();
    auto reply = co_await SftpClient::wait(*w.pending);
    if (auto failed = failure_of(reply)) co_return remote_failure(std::move(*failed));
    co_await done(w.length);
  }
  co_return CopyOutcome{};
}

Result<PartFile> PartFile::create(const std::string& path) {
  std::string part = path + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is saved first because building the message may change it. On EEXIST no PartFile
    // exists yet, so the ".part" already there is not deleted.
    const int e = errno;
    if (e == EEXIST) return make_error(guillemets(part) + " existe déjà");
    return make_error(errno_text(e));
  }
  return PartFile(std::move(part), fd);
}

PartFile::PartFile(PartFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), done_(o.done_) {
  // The source gives up both duties; otherwise its destructor would close the descriptor and
  // delete the file that the new object now owns.
  o.fd_ = -1;
  o.done_ = true;
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_) ::unlink(path_.c_str());
}

Status PartFile::finish() {
  const int fd = fd_;
  // Cleared before close, so that the destructor does not close the same number again, which may
  // by then belong to another file. On either error below done_ stays false and the destructor
  // removes the ".part".
  fd_ = -1;
  if (::close(fd) != 0) return make_error(errno_text(errno));
  // Cuts the 5 characters of ".part" that create added: "a.txt.part" gives "a.txt".
  const std::string destination = path_.substr(0, path_.size() - 5);
  if (::rename(path_.c_str(), destination.c_str()) != 0) return make_error(errno_text(errno));
  done_ = true;
  return {};
}

Result<LocalReader> LocalReader::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text(errno));
  return LocalReader(fd);
}

LocalReader::~LocalReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Callers cannot tell an empty file from a failed fstat, so the result suits progress display and
// not a decision on when to stop reading.
std::uint64_t LocalReader::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

asio::awaitable<Status> sftp_download(Runtime& runtime, SftpSessions& sessions, std::string session_id,
                                      std::string remote_path, std::string local_path, ChannelPtr progress) {
  // The local shared_ptr keeps the session object alive for the whole transfer, even if sftp_close
  // removes its table entry meanwhile.
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(
      download_on_strand(runtime, *session, std::move(remote_path), std::move(local_path), std::move(progress)));
}

asio::awaitable<Status> sftp_upload(Runtime& runtime, SftpSessions& sessions, std::string session_id,
                                    std::string local_path, std::string remote_path, ChannelPtr progress) {
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(
      upload_on_strand(runtime, *session, std::move(local_path), std::move(remote_path), std::move(progress)));
}

}  // namespace hz
