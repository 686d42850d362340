/*
 * Carries clipboard content between the desktop and one RDP session. The watcher thread polls for
 * a change, reads it, stores the content in the shared state and queues a message for the session,
 * which is woken through an eventfd. In the other direction, a detached thread writes the server's
 * content to the desktop and records the resulting change number in the shared state. The watcher
 * compares against that number, so remote content is not announced back to the server.
 */
#include "rdp/rdp_local_clipboard.hpp"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/desktop_clipboard.hpp"
#include "rdp/clipboard_dib.hpp"

namespace hz {

namespace fs = std::filesystem;

// Non-blocking, so that the read in pop returns at once when the counter is already zero.
ClipboardQueue::ClipboardQueue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ClipboardQueue::~ClipboardQueue() {
  if (fd_ >= 0) ::close(fd_);
}

bool ClipboardQueue::push(ClipboardMessage m) {
  {
    std::lock_guard l(m_);
    if (closed_) return false;
    q_.push_back(std::move(m));
  }
  const std::uint64_t one = 1;
  // The wake-up follows the insertion, so a woken reader finds the message. If the reader took it
  // before this write, the worst result is one wake-up with an empty queue.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  return true;
}

// The reader must call this until it returns nothing: the descriptor is reset only then and stays
// readable before that.
std::optional<ClipboardMessage> ClipboardQueue::pop() {
  std::lock_guard l(m_);
  if (q_.empty()) {
    std::uint64_t v;
    // Reset under the lock: a push that comes later writes after this read, so its wake-up is not
    // lost.
    [[maybe_unused]] auto n = ::read(fd_, &v, sizeof v);
    return std::nullopt;
  }
  ClipboardMessage m = std::move(q_.front());
  q_.pop_front();
  return m;
}

void ClipboardQueue::close() {
  std::lock_guard l(m_);
  closed_ = true;
  // Waiting messages are discarded, and the next push returns false, which also ends the watcher.
  q_.clear();
}

namespace {

constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ull;

std::string valid_utf8_name(const std::string& raw) {
  // Names that are not UTF-8 get U+FFFD for each bad byte, as the server only takes text.
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    // The lead byte gives the sequence length, and 0 marks a byte that cannot start one. In "caf"
    // followed by 0xE9, that byte asks for 3 bytes with only 1 left, so it is replaced.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= raw.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(raw, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right after a bad byte is kept.
      ++i;
    }
  }
  return out;
}

}  // namespace

void collect_local_files(std::vector<LocalFile>& list, const fs::path& path, const std::optional<std::string>& rel) {
  // Tested on every call, so the limit also stops the recursion inside a large folder.
  if (list.size() >= kMaxLocalFiles) return;
  struct stat st{};
  // lstat describes the link itself; stat would follow it and the next test would never see a
  // link.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  const std::string name = path.filename().string();
  // A path ending in a slash has no file name and adds nothing.
  if (name.empty()) return;
  LocalFile f;
  f.path = path;
  f.name = valid_utf8_name(name);
  f.rel = rel;
  f.is_dir = S_ISDIR(st.st_mode);
  f.size = f.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Seconds become 100 ns units counted from the FILETIME epoch. A time before 1970 leaves the
  // field at its default, as the cast to unsigned would wrap.
  if (st.st_mtim.tv_sec >= 0) f.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10'000'000ull + kUnixEpochAsFiletime;
  // The folder goes in before its contents, so a parent precedes its children in the list.
  list.push_back(f);
  if (!f.is_dir) return;
  // Copying docs gives its children the prefix "docs", and those of docs/sub get "docs\sub";
  // top-level entries have none.
  const std::string child_rel = rel ? *rel + "\\" + f.name : f.name;
  std::vector<fs::path> children;
  std::error_code ec;
  // An unreadable folder, or an error partway, ends the loop without throwing; the children found
  // so far are kept.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  // Byte order of UTF-8 names is code-point order.
  std::sort(children.begin(), children.end());
  for (const auto& c : children) collect_local_files(list, c, child_rel);
}

std::optional<ClipboardContent> read_local_clipboard(bool full) {
  if (full) {
    if (auto paths = read_clipboard_paths()) {
      std::vector<LocalFile> list;
      for (const auto& p : *paths) collect_local_files(list, p, std::nullopt);
      // If none of the paths could be listed, the search goes on to text and image.
      if (!list.empty()) return ClipFiles{std::move(list)};
    }
  }
  if (auto text = read_clipboard_text(); text && !text->empty()) return ClipText{std::move(*text)};
  if (full) {
    if (auto img = read_clipboard_image())
      if (auto dib = dib_from_rgba(img->width, img->height, img->rgba)) return ClipImage{std::move(*dib)};
  }
  return std::nullopt;
}

void write_local_clipboard(ClipboardShared& shared, const ClipboardWrite& content) {
  // Taken before the write, so that the loop below can tell the new change from an earlier one of
  // our own.
  const auto before = clipboard_change();
  bool ok = false;
  if (const auto* t = std::get_if<WriteText>(&content)) {
    ok = offer_clipboard_text(t->text);
  } else if (const auto* i = std::get_if<WriteImage>(&content)) {
    auto rgba = rgba_from_dib(i->dib);
    // An image that cannot be decoded leaves the desktop clipboard as it was.
    if (!rgba) return;
    ok = offer_clipboard_image({rgba->width, rgba->height, std::move(rgba->pixels)});
  } else {
    std::vector<std::string> paths;
    for (const auto& p : std::get<WriteFiles>(content).paths) paths.push_back(p.string());
    ok = offer_clipboard_paths(paths);
  }
  if (!ok) return;
  // The desktop reports the new owner a moment later: wait for it, so the number is the write's.
  for (int i = 0; i < 100; ++i) {
    const auto now = clipboard_change();
    if (!now) return;
    // Both conditions are needed: a new number alone may be another program's copy, and ownership
    // alone may date from the previous write. The wait ends after 100 rounds of 10 ms, about one
    // second, with nothing recorded.
    if (now->own && (!before || now->number != before->number)) {
      shared.suppress_count.set(now->number);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void spawn_write_local_clipboard(std::shared_ptr<ClipboardShared> shared, ClipboardWrite content) {
  // The thread owns its content and a share of the state, so it may outlive the session that
  // started it.
  std::thread([shared = std::move(shared), content = std::move(content)] { write_local_clipboard(*shared, content); })
      .detach();
}

LocalClipboardAccess desktop_clipboard_access() {
  LocalClipboardAccess a;
  a.sequence = []() -> std::optional<std::uint64_t> {
    auto c = clipboard_change();
    if (!c) return std::nullopt;
    return c->number;
  };
  a.last_change_own = [] {
    auto c = clipboard_change();
    return c && c->own;
  };
  a.read = read_local_clipboard;
  return a;
}

ClipboardWatcher::ClipboardWatcher(std::shared_ptr<ClipboardQueue> queue, std::shared_ptr<ClipboardShared> shared,
                                   LocalClipboardAccess access, std::chrono::milliseconds period)
    : queue_(std::move(queue)), shared_(std::move(shared)), access_(std::move(access)), period_(period) {
  // Started in the constructor's body, once every member that run uses has been initialised.
  thread_ = std::thread([this] { run(); });
}

ClipboardWatcher::~ClipboardWatcher() { stop(); }

void ClipboardWatcher::stop() {
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  // The joinable test allows a second call, such as the destructor's after an explicit stop. The
  // watcher thread must not call this itself, as it cannot join itself.
  if (thread_.joinable()) thread_.join();
}

void ClipboardWatcher::run() {
  std::optional<std::uint64_t> last_seen;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock l(m_);
      // Returns at once on a stop, even in mid-period; a timeout yields false and the tick goes
      // on. The first tick is due immediately.
      if (cv_.wait_until(l, next, [&] { return stop_; })) return;
    }
    // Missed ticks are skipped: the next one falls on the period's grid.
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += period_;
    // Skipped before the change number is read, so a copy made before the session is ready is
    // still announced afterwards.
    if (!shared_->ready) continue;
    bool full = true;
    if (auto n = access_.sequence()) {
      if (last_seen == *n) continue;
      // Recorded before the content is read: a change that is then skipped or unreadable is not
      // tried again until the number moves.
      last_seen = *n;
      if (shared_->suppress_count.get() == *n || access_.last_change_own()) continue;
    } else {
      // Without a change number only text is read, and the comparisons further down stand in for
      // it.
      full = false;
    }
    auto content = access_.read(full);
    if (!content) continue;
    ClipboardMessage message;
    if (auto* files = std::get_if<ClipFiles>(&*content)) {
      if (!shared_->files_ok) continue;
      ClipLocalFiles m;
      for (const auto& f : files->files) m.files.push_back(descriptor_of(f));
      message = std::move(m);
    } else if (std::holds_alternative<ClipImage>(*content)) {
      message = ClipLocalFormats{{{kCfDib, std::nullopt}}};
    } else {
      const auto& text = std::get<ClipText>(*content).text;
      if (!full) {
        // Text that came from the server, or that was announced last, would otherwise be sent
        // again on every tick.
        if (shared_->last_remote_text.get() == text) continue;
        const auto local = shared_->local.get();
        if (local && std::holds_alternative<ClipText>(*local) && std::get<ClipText>(*local).text == text) continue;
      }
      message = ClipLocalFormats{{{kCfUnicodeText, std::nullopt}}};
    }
    // Stored before the push, so that the content is in place when the session handles the
    // message, which carries only formats or file descriptors.
    shared_->local.set(std::move(*content));
    if (!queue_->push(std::move(message))) return;
  }
}

}  // namespace hz
