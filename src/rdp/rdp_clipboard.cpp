/*
 * Turns clipboard messages into actions for the RDP channel and into pending writes for the local
 * clipboard. Free functions choose formats and convert text; ClipboardSession answers requests for
 * local files and copies remote ones. That copy is a state machine: start_copy prepares a private
 * folder, copy_next_remote_file opens a file and asks for its size or first range, and copy_step
 * stores each answer and asks for more, until the list ends and the top-level items become the
 * pending write. Stream ids tie answers to the current file.
 */
#include "rdp/rdp_clipboard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/app_paths.hpp"
#include "common/private_dir.hpp"
#include "common/random.hpp"
#include "common/text.hpp"

namespace hz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooLarge =
    "Fichiers copiés dans Windows trop volumineux pour le presse-papiers ({} > {}) — utilisez le lecteur partagé.";
constexpr std::string_view kNoFolder = "Copie de fichiers impossible : dossier temporaire inaccessible.";
constexpr std::string_view kWriteFailed = "Copie de fichiers interrompue : écriture impossible.";
constexpr std::string_view kServerFailed = "Copie de fichiers depuis Windows interrompue par le serveur.";
constexpr std::string_view kBadSize = "Copie de fichiers : réponse invalide du serveur.";

// "{}" replaced in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

bool is_folder(const FileDescriptor& d) { return d.attributes && (*d.attributes & kAttrDirectory); }

// Pieces of rel then name at "\" and "/", empty pieces dropped.
std::vector<std::string> pieces_of(const FileDescriptor& d) {
  std::vector<std::string> out;
  // A rel of "a\b" with the name "c.txt" gives a, b, c.txt. Pieces hold no separator, so none can
  // act as an absolute path when joined to a folder.
  auto split = [&](const std::string& s) {
    std::string cur;
    for (char c : s) {
      if (c == '\\' || c == '/') {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
  };
  if (d.rel) split(*d.rel);
  split(d.name);
  return out;
}

std::vector<ClipboardAction> one(ClipboardAction a) {
  std::vector<ClipboardAction> v;
  v.push_back(std::move(a));
  return v;
}

// The two rules differ at zero: with two_or_more, 0 and 1 take no "s"; without it only 1 takes
// none.
std::string plural(std::uint64_t n, bool two_or_more) { return (two_or_more ? n >= 2 : n != 1) ? "s" : ""; }

}  // namespace

// Files give an empty list here; they are announced through ClipLocalFiles instead.
std::vector<ClipboardFormat> local_format_list(const ClipboardShared& shared) {
  const auto local = shared.local.get();
  if (!local) return {};
  if (std::holds_alternative<ClipText>(*local)) return {{kCfUnicodeText, std::nullopt}};
  if (std::holds_alternative<ClipImage>(*local)) return {{kCfDib, std::nullopt}};
  return {};
}

std::optional<std::uint32_t> choose_remote_format(ClipboardShared& shared, const std::vector<ClipboardFormat>& formats) {
  // A file list wins over any other format offered with it. When files are not accepted the loop
  // stops, and text or an image is still considered.
  for (const auto& f : formats) {
    if (f.name && *f.name == kFileGroupDescriptorW) {
      if (!shared.files_ok) break;
      // File lists arrive as ClipRemoteFiles, not through remote_data_message, so no kind is
      // awaited.
      shared.pending.set(std::nullopt);
      return f.id;
    }
  }
  auto has = [&](std::uint32_t id) {
    return std::any_of(formats.begin(), formats.end(), [&](const auto& f) { return f.id == id; });
  };
  if (has(kCfUnicodeText)) {
    shared.pending.set(ClipboardKind::Text);
    return kCfUnicodeText;
  }
  // The DIB is requested even if only another bitmap format is listed, as Windows converts between
  // them.
  if (has(kCfDib) || has(kCfDibV5) || has(kCfBitmap)) {
    shared.pending.set(ClipboardKind::Image);
    return kCfDib;
  }
  return std::nullopt;
}

// Reads UTF-16LE up to the first NUL; a trailing odd byte is ignored. A surrogate without its
// partner makes the whole result none rather than a damaged string.
std::optional<std::string> decode_clipboard_text(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto u = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
    units.push_back(u);
    if (u == 0) break;
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// UTF-8 to NUL-terminated UTF-16LE. A byte that cannot lead a sequence, or one whose sequence is
// cut by the end of the text, becomes U+FFFD, and only that byte is skipped.
std::vector<std::uint8_t> encode_clipboard_text(const std::string& text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) cp = b;
    else if ((b >> 5) == 6) n = 2, cp = b & 0x1F;
    else if ((b >> 4) == 14) n = 3, cp = b & 0x0F;
    else if ((b >> 3) == 30) n = 4, cp = b & 0x07;
    if (n > 1) {
      if (i + n > text.size()) {
        cp = 0xFFFD;
        n = 1;
      } else {
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    i += n;
    if (cp >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
  return out;
}

std::optional<ClipboardMessage> remote_data_message(ClipboardShared& shared, const std::vector<std::uint8_t>& data,
                                                    bool error) {
  // The pending kind, set by choose_remote_format, is the only sign of what the bytes are; without
  // it they are dropped.
  const auto pending = shared.pending.take();
  if (error || !pending) return std::nullopt;
  if (*pending == ClipboardKind::Text) {
    auto text = decode_clipboard_text(data);
    if (!text || text->empty()) return std::nullopt;
    return ClipRemoteText{std::move(*text)};
  }
  if (data.empty()) return std::nullopt;
  return ClipRemoteImage{data};
}

std::string format_transfer_size(std::uint64_t bytes) {
  auto tenths = [&](std::uint64_t unit) {
    const std::uint64_t part = (bytes % unit) * 10;  // below 10 units: no overflow
    auto q = bytes / unit * 10 + part / unit;
    const std::uint64_t r = part % unit;
    if (r * 2 > unit || (r * 2 == unit && (q & 1))) ++q;
    return std::to_string(q / 10) + "." + std::to_string(q % 10);
  };
  if (bytes >= (1ull << 30)) return tenths(1ull << 30) + " Go";
  if (bytes < (1ull << 20)) return std::to_string((bytes + 1023) / 1024) + " Ko";
  return tenths(1ull << 20) + " Mo";
}

FileDescriptor descriptor_of(const LocalFile& f) {
  return {f.mtime, f.size, f.name, f.rel, f.is_dir ? kAttrDirectory : kAttrArchive};
}

ClipboardSession::ClipboardSession(std::shared_ptr<ClipboardShared> shared, fs::path copy_root)
    : shared_(std::move(shared)), copy_root_(std::move(copy_root)) {}

// Files copied from the server live only as long as the session: a paste after this point no
// longer finds them.
ClipboardSession::~ClipboardSession() {
  close_file();
  std::error_code ec;
  for (const auto& d : copy_dirs_) fs::remove_all(d, ec);
}

// May be called with nothing open; resetting fd_ prevents a second close of a number that has
// since been reused.
void ClipboardSession::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<ClipboardAction> ClipboardSession::handle(ClipboardMessage message) {
  return std::visit(
      [&](auto&& m) -> std::vector<ClipboardAction> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ClipReady>) {
          return one(ActClipboardActive{});
        } else if constexpr (std::is_same_v<M, ClipRequestRemoteData>) {
          return one(ActPaste{m.format});
        } else if constexpr (std::is_same_v<M, ClipLocalFormats>) {
          return one(ActAnnounceFormats{std::move(m.formats)});
        } else if constexpr (std::is_same_v<M, ClipLocalFiles>) {
          // offered_ follows the clipboard's file list, so that the indexes in later requests
          // match it; with no files it is emptied and those indexes fail.
          const auto local = shared_->local.get();
          if (local && std::holds_alternative<ClipFiles>(*local)) offered_ = std::get<ClipFiles>(*local).files;
          else offered_.clear();
          return one(ActAnnounceFiles{std::move(m.files)});
        } else if constexpr (std::is_same_v<M, ClipRemoteDataRequest>) {
          const auto local = shared_->local.get();
          if (local && m.format == kCfDib && std::holds_alternative<ClipImage>(*local))
            return one(ActSubmitData{false, std::get<ClipImage>(*local).dib});
          if (local && m.format == kCfUnicodeText && std::holds_alternative<ClipText>(*local))
            return one(ActSubmitData{false, encode_clipboard_text(std::get<ClipText>(*local).text)});
          // The request is answered even when the clipboard no longer holds that format: true
          // marks the failure.
          return one(ActSubmitData{true, {}});
        } else if constexpr (std::is_same_v<M, ClipRemoteText>) {
          shared_->last_remote_text.set(m.text);
          pending_write_ = WriteText{std::move(m.text)};
          return {};
        } else if constexpr (std::is_same_v<M, ClipRemoteImage>) {
          pending_write_ = WriteImage{std::move(m.dib)};
          return {};
        } else if constexpr (std::is_same_v<M, ClipRemoteFiles>) {
          return start_copy(std::move(m));
        } else if constexpr (std::is_same_v<M, ClipFileContentsRequest>) {
          return serve(m.request);
        } else if constexpr (std::is_same_v<M, ClipFileContentsResponse>) {
          return copy_step(std::move(m));
        } else if constexpr (std::is_same_v<M, ClipLock>) {
          // Freezes the list under the lock's id, so requests naming it keep their indexes after a
          // new local copy.
          snapshots_[m.id] = offered_;
          return {};
        } else if constexpr (std::is_same_v<M, ClipUnlock>) {
          snapshots_.erase(m.id);
          return {};
        } else {
          return {};  // the channel's chores
        }
      },
      std::move(message));
}

std::vector<ClipboardAction> ClipboardSession::serve(const FileContentsRequest& r) {
  const std::vector<LocalFile>* list = &offered_;
  // An unknown lock id falls back to the current list.
  if (r.clip_data_id)
    if (auto it = snapshots_.find(*r.clip_data_id); it != snapshots_.end()) list = &it->second;
  ActSubmitFileContents fail{r.stream_id, true, {}};
  if (r.index < 0 || static_cast<std::size_t>(r.index) >= list->size()) return one(fail);
  const LocalFile& f = (*list)[static_cast<std::size_t>(r.index)];
  if (f.is_dir) return one(fail);
  if (r.flags & kFileContentsSize) {
    // The size recorded in the list, little-endian: 300 is 2C 01 and six zero bytes.
    std::vector<std::uint8_t> data(8);
    for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(f.size >> (8 * i));
    return one(ActSubmitFileContents{r.stream_id, false, std::move(data)});
  }
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return one(fail);
  struct stat st{};
  std::vector<std::uint8_t> data;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Based on the file's size now: a position at or past the end gives an empty, successful
    // answer. The cap bounds the allocation whatever was requested.
    const std::uint64_t left = r.position < size ? size - r.position : 0;
    data.resize(static_cast<std::size_t>(std::min<std::uint64_t>({left, r.requested, kMaxFileContentsAnswer})));
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(r.position + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      // The file shrank while being read; the answer is cut to what was got.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    data.resize(got);
  }
  ::close(fd);
  if (!ok) return one(fail);
  return one(ActSubmitFileContents{r.stream_id, false, std::move(data)});
}

// The partial file stays in its folder until the session ends, but is not offered, since this copy
// never sets pending_write_.
std::vector<ClipboardAction> ClipboardSession::abandon(std::string notice) {
  close_file();
  state_ = CopyState::Idle;
  return one(ActNotice{std::move(notice)});
}

std::vector<ClipboardAction> ClipboardSession::start_copy(ClipRemoteFiles m) {
  // A new list ends any copy under way. stream_counter_ is not reset, so late answers to that copy
  // carry an old id and are ignored.
  close_file();
  state_ = CopyState::Idle;
  const auto files = static_cast<std::uint64_t>(std::count_if(m.files.begin(), m.files.end(), [](const auto& d) { return !is_folder(d); }));
  if (files == 0) return {};
  std::uint64_t total = 0;
  // Entries without a size add nothing here; copy_step counts their bytes as they arrive.
  for (const auto& d : m.files)
    if (d.size) total += *d.size;
  if (total > kRemoteCopyLimit)
    return one(ActNotice{fill(kTooLarge, {format_transfer_size(total), format_transfer_size(kRemoteCopyLimit)})});
  fs::path target = copy_root_ / uuid_v4();
  if (copy_root_.empty() || !make_private_dir(target).ok()) return one(ActNotice{std::string(kNoFolder)});
  // Listed at once, so the destructor removes the folder even if the copy fails.
  copy_dirs_.push_back(target);
  target_ = std::move(target);
  descriptors_ = std::move(m.files);
  top_items_.clear();
  clip_data_id_ = m.clip_data_id;
  index_ = position_ = 0;
  stream_id_ = 0;
  written_total_ = 0;
  files_written_ = 0;
  files_in_list_ = files;
  state_ = CopyState::Receiving;  // not idle: copy_next_remote_file picks the first file
  auto actions = one(ActNotice{"Copie de " + std::to_string(files) + " fichier" + plural(files, false) +
                               " depuis Windows (" + format_transfer_size(total) + ")…"});
  for (auto& a : copy_next_remote_file()) actions.push_back(std::move(a));
  return actions;
}

// Passes over entries that need no data (refused ones, folders, empty files) until one needs a
// request, which it returns. Called from start_copy and after each finished file. The counter
// moves on with each entry, so each requested file gets its own stream id.
std::vector<ClipboardAction> ClipboardSession::copy_next_remote_file() {
  ++stream_counter_;
  if (state_ == CopyState::Idle) return {};
  while (index_ < descriptors_.size()) {
    const FileDescriptor& d = descriptors_[index_];
    const auto pieces = pieces_of(d);
    // A ".." would climb out of target_, and a NUL would cut the path at c_str(). The entry is
    // skipped and the copy goes on.
    const bool refused = pieces.empty() || std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) {
                           return p == "." || p == ".." || p.find(':') != std::string::npos ||
                                  p.find('\0') != std::string::npos;
                         });
    if (refused) {
      ++index_;
      ++stream_counter_;
      continue;
    }
    fs::path full = target_;
    for (const auto& p : pieces) full /= p;
    const fs::path top = target_ / pieces.front();
    // Top-level items only: a folder with ten files is offered once, as a folder.
    if (std::find(top_items_.begin(), top_items_.end(), top) == top_items_.end()) top_items_.push_back(top);
    // Folders of the private copy: ours alone, so a failure here shows when the file is created.
    fs::path dir = target_;
    // For a\b\c.txt the first two pieces are folders, made even if the list never named them;
    // mkdir on an existing one just fails.
    const std::size_t folders = is_folder(d) ? pieces.size() : pieces.size() - 1;
    for (std::size_t k = 0; k < folders; ++k) {
      dir /= pieces[k];
      ::mkdir(dir.c_str(), 0700);
    }
    if (is_folder(d)) {
      ++index_;
      ++stream_counter_;
      continue;
    }
    // O_EXCL refuses an existing file, so a path listed twice ends the copy.
    fd_ = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return abandon(std::string(kWriteFailed));
    if (d.size && *d.size == 0) {
      close_file();
      ++files_written_;
      ++index_;
      ++stream_counter_;
      continue;
    }
    position_ = 0;
    stream_id_ = stream_counter_;
    FileContentsRequest r;
    r.clip_data_id = clip_data_id_;
    r.position = 0;
    r.stream_id = stream_id_;
    r.index = static_cast<std::int32_t>(std::min<std::uint64_t>(index_, 2'147'483'647));
    // Without an announced size, the size is asked for first, and copy_step requests the data once
    // it knows it.
    if (d.size) {
      size_ = *d.size;
      state_ = CopyState::Receiving;
      r.flags = kFileContentsRange;
      r.requested = static_cast<std::uint32_t>(std::min<std::uint64_t>(size_, kRangeChunk));
    } else {
      state_ = CopyState::AwaitingSize;
      r.flags = kFileContentsSize;
      r.requested = 8;
    }
    return one(ActRequestFileContents{r});
  }
  state_ = CopyState::Idle;
  close_file();
  // Only what was written is offered; nothing written leaves the local clipboard alone.
  if (files_written_ == 0) return one(ActNotice{std::string(kWriteFailed)});
  pending_write_ = WriteFiles{top_items_};
  const std::uint64_t n = files_written_;
  const std::string s = plural(n, true);
  return one(ActNotice{std::to_string(n) + " fichier" + s + " copié" + s + " depuis Windows — prêt" + s +
                       " à coller (⌘V dans le gestionnaire de fichiers)."});
}

std::vector<ClipboardAction> ClipboardSession::copy_step(ClipFileContentsResponse m) {
  if (state_ == CopyState::Idle || m.stream_id != stream_id_) return {};
  if (m.error) return abandon(std::string(kServerFailed));
  if (state_ == CopyState::AwaitingSize) {
    if (m.data.size() < 8) return abandon(std::string(kBadSize));
    size_ = 0;
    // Highest byte first, from little-endian data: 2C 01 and six zeros become 300. A size of 0
    // falls through to the end-of-file test below and finishes the file with no data request.
    for (int i = 7; i >= 0; --i) size_ = (size_ << 8) | m.data[static_cast<std::size_t>(i)];
    state_ = CopyState::Receiving;
  } else {
    // The bytes really written count against the limit too, whatever the list announced.
    written_total_ += m.data.size();
    // Tested before the write, so the block that passes the limit never reaches the disk.
    if (written_total_ > kRemoteCopyLimit)
      return abandon(fill(kTooLarge, {format_transfer_size(written_total_), format_transfer_size(kRemoteCopyLimit)}));
    std::size_t done = 0;
    while (fd_ >= 0 && done < m.data.size()) {
      const ssize_t n = ::write(fd_, m.data.data() + done, m.data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return abandon(std::string(kWriteFailed));
      done += static_cast<std::size_t>(n);
    }
    // An empty answer is taken as the end of the data: the file is closed shorter than announced,
    // instead of the same range being asked for again and again.
    if (m.data.empty()) position_ = size_;
    else position_ += m.data.size();
  }
  if (position_ >= size_) {
    close_file();
    ++files_written_;
    ++index_;
    return copy_next_remote_file();
  }
  FileContentsRequest r;
  r.clip_data_id = clip_data_id_;
  r.position = position_;
  r.stream_id = stream_id_;
  r.index = static_cast<std::int32_t>(std::min<std::uint64_t>(index_, 2'147'483'647));
  r.flags = kFileContentsRange;
  r.requested = static_cast<std::uint32_t>(std::min<std::uint64_t>(size_ - position_, kRangeChunk));
  return one(ActRequestFileContents{r});
}

// Reports what has expired and forgets it in the same step, so an expiry is reported once. Either
// limit alone ends a lock, so recent use does not carry it past lock_max.
ClipboardDeadlines::Due ClipboardDeadlines::due(Clock::time_point now) {
  Due d;
  if (outstanding_ && now - outstanding_->second >= limits_.request) {
    d.failed_stream = outstanding_->first;
    outstanding_.reset();
  }
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (now - it->second.used >= limits_.lock_idle || now - it->second.taken >= limits_.lock_max) {
      d.unlock.push_back(it->first);
      it = locks_.erase(it);
    } else {
      ++it;
    }
  }
  return d;
}

std::optional<fs::path> remote_copy_root() {
  auto runtime = runtime_dir();
  if (!runtime) return std::nullopt;
  fs::path root = *runtime / "halvex-remote-clipboard";
  if (!make_private_dir(root).ok()) return std::nullopt;
  // Copies of an earlier run are no one's any more.
  static std::once_flag once;
  // Once per process: on later calls this folder may hold copies of live sessions, which must
  // stay.
  std::call_once(once, [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
  });
  return root;
}

}  // namespace hz
