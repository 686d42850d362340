/*
 * Links FreeRDP's clipboard channel to the session thread. The callbacks turn what the server
 * sends into queued messages and a few shared flags; on_wake() takes one message off the queue,
 * handles the channel's own chores itself and hands the rest to the session object, whose
 * resulting actions run() sends back through the channel context. A file copy loops along that
 * path: the descriptor list arrives, a contents request goes out, its answer is queued and leads
 * to the next action. A two-second timer drives on_tick(), which fails unanswered requests and
 * releases locks. attach() must come first, since without a context nothing is sent to the server.
 */
#include "rdp/rdp_clipboard_channel.hpp"

#include <freerdp/client/cliprdr.h>
#include <freerdp/utils/cliprdr_utils.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>

#include "rdp/rdp_events.hpp"

namespace hz {

namespace fs = std::filesystem;

namespace {

// Valid only once attach() has stored the object in `custom`; every callback that needs state
// finds it this way.
RdpClipboardChannel& channel_of(CliprdrClientContext* c) { return *static_cast<RdpClipboardChannel*>(c->custom); }

// Low byte first, stopping at a NUL or at `max`, so a name that fills its whole array is not read
// past the end. U+20AC, for instance, becomes the bytes AC 20, the layout decode_clipboard_text()
// expects.
std::vector<std::uint8_t> utf16_bytes(const WCHAR* s, std::size_t max) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < max && s[i]; ++i) {
    out.push_back(static_cast<std::uint8_t>(s[i] & 0xff));
    out.push_back(static_cast<std::uint8_t>(s[i] >> 8));
  }
  return out;
}

// The path is split at its last backslash: "docs\old\a.txt" gives rel "docs\old" and name "a.txt",
// while a bare "a.txt" leaves rel unset. Gives none when the name is not valid UTF-16.
std::optional<FileDescriptor> from_wire(const FILEDESCRIPTORW& d) {
  auto path = decode_clipboard_text(utf16_bytes(d.cFileName, 260));
  if (!path) return std::nullopt;
  FileDescriptor f;
  const auto cut = path->rfind('\\');
  if (cut == std::string::npos) {
    f.name = std::move(*path);
  } else {
    f.rel = path->substr(0, cut);
    f.name = path->substr(cut + 1);
  }
  // The flags say which fields the sender filled in; an unflagged one stays unset instead of being
  // taken as a real zero. Size and time come in 32-bit halves, so high 1 and low 0 make 4294967296
  // bytes.
  if (d.dwFlags & FD_ATTRIBUTES) f.attributes = d.dwFileAttributes;
  if (d.dwFlags & FD_FILESIZE) f.size = (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  if (d.dwFlags & FD_WRITESTIME)
    f.mtime = (std::uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  return f;
}

// The reverse of from_wire(): optional fields are flagged only when known, and an entry without
// attributes goes out as an ordinary file (0x20). A size of 5 GiB is split into high 1 and low
// 1073741824.
FILEDESCRIPTORW to_wire(const FileDescriptor& f) {
  FILEDESCRIPTORW d{};
  d.dwFlags = FD_ATTRIBUTES | FD_SHOWPROGRESSUI;
  d.dwFileAttributes = f.attributes.value_or(kAttrArchive);
  if (f.size) {
    d.dwFlags |= FD_FILESIZE;
    d.nFileSizeHigh = static_cast<DWORD>(*f.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(*f.size);
  }
  if (f.mtime) {
    d.dwFlags |= FD_WRITESTIME;
    d.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(*f.mtime >> 32);
    d.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(*f.mtime);
  }
  const std::string path = f.rel ? *f.rel + "\\" + f.name : f.name;
  const auto units = encode_clipboard_text(path);
  // Two bytes make one unit, so byte offset i lands in unit i / 2. Stopping at 259 units leaves
  // the last of the 260 at the zero set by `d{}`, so a longer path is cut but still terminated.
  for (std::size_t i = 0; i + 1 < units.size() && i / 2 < 259; i += 2)
    d.cFileName[i / 2] = static_cast<WCHAR>(units[i] | units[i + 1] << 8);
  return d;
}

// --- callbacks: FreeRDP's thread; flags and queue only.

UINT on_monitor_ready(CliprdrClientContext* c, const CLIPRDR_MONITOR_READY*) {
  // The queue keeps this order: capabilities and temporary folder go out before our first format
  // list. `ready` is raised before ClipReady is queued, so whoever handles that message already
  // sees it set.
  RdpClipboardChannel& ch = channel_of(c);
  ch.queue()->push(ClipChannelHello{});
  ch.shared()->ready = true;
  ch.queue()->push(ClipReady{});
  ch.queue()->push(ClipLocalFormats{local_format_list(*ch.shared())});
  return CHANNEL_RC_OK;
}

UINT on_server_caps(CliprdrClientContext* c, const CLIPRDR_CAPABILITIES* caps) {
  RdpClipboardChannel& ch = channel_of(c);
  const auto* p = reinterpret_cast<const BYTE*>(caps->capabilitySets);
  for (UINT32 i = 0; i < caps->cCapabilitiesSets; ++i) {
    const auto* set = reinterpret_cast<const CLIPRDR_CAPABILITY_SET*>(p);
    if (set->capabilitySetType == CB_CAPSTYPE_GENERAL) {
      const auto* g = reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(set);
      // Keeps the flags both sides have: a server offering 0x1E against our 0x3E leaves 0x1E.
      // run() later tests this value before taking a lock, and `files_ok` decides whether local
      // files are announced.
      ch.negotiated = g->generalFlags & kClientClipboardCaps;
      ch.shared()->files_ok = (g->generalFlags & kStreamFileClipEnabled) != 0;
    }
    // Sets are laid end to end, each giving its own length. A length of zero would leave the
    // pointer on the same set, so the step falls back to the size of a general set.
    p += set->capabilitySetLength ? set->capabilitySetLength : sizeof(CLIPRDR_GENERAL_CAPABILITY_SET);
  }
  return CHANNEL_RC_OK;
}

UINT on_server_format_list(CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list) {
  RdpClipboardChannel& ch = channel_of(c);
  // Queued ahead of any data request, so the server gets the answer to its list before we ask for
  // its contents.
  ch.queue()->push(ClipAckFormatList{});
  // File lists have no fixed format id; the server picks one and names it, so the id is learned
  // afresh from each announcement. Zero means that the current one offers no files.
  ch.server_file_format = 0;
  std::vector<ClipboardFormat> formats;
  for (UINT32 i = 0; i < list->numFormats; ++i) {
    ClipboardFormat f{list->formats[i].formatId, std::nullopt};
    if (list->formats[i].formatName) f.name = list->formats[i].formatName;
    if (f.name && *f.name == kFileGroupDescriptorW) ch.server_file_format = f.id;
    formats.push_back(std::move(f));
  }
  if (auto id = choose_remote_format(*ch.shared(), formats)) ch.queue()->push(ClipRequestRemoteData{*id});
  return CHANNEL_RC_OK;
}

UINT on_server_format_list_response(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }

UINT on_server_data_request(CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* r) {
  channel_of(c).queue()->push(ClipRemoteDataRequest{r->requestedFormatId});
  return CHANNEL_RC_OK;
}

UINT on_server_data_response(CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r) {
  RdpClipboardChannel& ch = channel_of(c);
  const bool error = (r->msgFlags & CB_RESPONSE_FAIL) != 0;
  std::vector<std::uint8_t> data;
  if (r->requestedFormatData && r->dataLen) data.assign(r->requestedFormatData, r->requestedFormatData + r->dataLen);
  // The response does not say which format it carries, so the id run() stored before asking
  // decides how to read it. The test against 0 keeps "nothing asked" from matching "no files
  // offered".
  const std::uint32_t asked = ch.requested_format;
  if (asked != 0 && asked == ch.server_file_format) {
    if (error) return CHANNEL_RC_OK;
    FILEDESCRIPTORW* list = nullptr;
    UINT32 count = 0;
    if (cliprdr_parse_file_list(data.data(), static_cast<UINT32>(data.size()), &list, &count) != CHANNEL_RC_OK)
      return CHANNEL_RC_OK;
    ClipRemoteFiles files;
    // The lock id travels with the list, so that the later content requests can name the data the
    // server was asked to hold.
    if (ch.file_list_locked) files.clip_data_id = ch.file_list_lock.load();
    for (UINT32 i = 0; i < count; ++i)
      if (auto d = from_wire(list[i])) files.files.push_back(std::move(*d));
    // FreeRDP allocates the parsed array and leaves it to the caller; the entries have been
    // converted to our own strings by now.
    free(list);
    ch.queue()->push(std::move(files));
    return CHANNEL_RC_OK;
  }
  // Text or image is settled by what choose_remote_format() left pending. A failed response is
  // passed on too, so that the pending kind is cleared.
  if (auto m = remote_data_message(*ch.shared(), data, error)) ch.queue()->push(std::move(*m));
  return CHANNEL_RC_OK;
}

UINT on_server_file_request(CliprdrClientContext* c, const CLIPRDR_FILE_CONTENTS_REQUEST* r) {
  // Nothing is read from disk here: the request is copied out and served on the session thread,
  // since `r` belongs to FreeRDP.
  FileContentsRequest req;
  if (r->haveClipDataId) req.clip_data_id = r->clipDataId;
  req.position = (std::uint64_t(r->nPositionHigh) << 32) | r->nPositionLow;
  req.stream_id = r->streamId;
  req.index = static_cast<std::int32_t>(r->listIndex);
  req.flags = r->dwFlags;
  req.requested = r->cbRequested;
  channel_of(c).queue()->push(ClipFileContentsRequest{req});
  return CHANNEL_RC_OK;
}

UINT on_server_file_response(CliprdrClientContext* c, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
  ClipFileContentsResponse m;
  m.stream_id = r->streamId;
  m.error = (r->msgFlags & CB_RESPONSE_FAIL) != 0;
  // In a response `cbRequested` counts the bytes delivered. The bytes are copied because the
  // message outlives this call.
  if (r->requestedData && r->cbRequested) m.data.assign(r->requestedData, r->requestedData + r->cbRequested);
  channel_of(c).queue()->push(std::move(m));
  return CHANNEL_RC_OK;
}

UINT on_server_lock(CliprdrClientContext* c, const CLIPRDR_LOCK_CLIPBOARD_DATA* l) {
  channel_of(c).queue()->push(ClipLock{l->clipDataId});
  return CHANNEL_RC_OK;
}

UINT on_server_unlock(CliprdrClientContext* c, const CLIPRDR_UNLOCK_CLIPBOARD_DATA* l) {
  channel_of(c).queue()->push(ClipUnlock{l->clipDataId});
  return CHANNEL_RC_OK;
}


}  // namespace

RdpClipboardChannel::RdpClipboardChannel()
    : shared_(std::make_shared<ClipboardShared>()), queue_(std::make_shared<ClipboardQueue>()) {}

RdpClipboardChannel::~RdpClipboardChannel() { detach(); }

// `custom` is set before the callbacks that depend on it, and the context is kept last for
// sending. The context holds a bare pointer to this object, which must therefore stay alive and in
// place while callbacks can run.
void RdpClipboardChannel::attach(CliprdrClientContext* c) {
  c->custom = this;
  c->MonitorReady = on_monitor_ready;
  c->ServerCapabilities = on_server_caps;
  c->ServerFormatList = on_server_format_list;
  c->ServerFormatListResponse = on_server_format_list_response;
  c->ServerFormatDataRequest = on_server_data_request;
  c->ServerFormatDataResponse = on_server_data_response;
  c->ServerFileContentsRequest = on_server_file_request;
  c->ServerFileContentsResponse = on_server_file_response;
  c->ServerLockClipboardData = on_server_lock;
  c->ServerUnlockClipboardData = on_server_unlock;
  context_ = c;
}

// The callbacks keep reaching this object until FreeRDP is freed, which happens before it goes.
void RdpClipboardChannel::detach() { context_ = nullptr; }

// If the timer cannot be created, `tick_fd_` stays negative and the clipboard works without its
// deadline pass.
SessionClipboard::SessionClipboard(RdpClipboardChannel& channel, Channel& events, fs::path copy_root,
                                   ClipboardDeadlines::Limits limits, LocalClipboardAccess access)
    : channel_(channel), events_(events), session_(channel.shared(), std::move(copy_root)), deadlines_(limits) {
  tick_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tick_fd_ >= 0) {
    itimerspec spec{};
    spec.it_interval.tv_sec = 2;
    // An initial value of zero would leave the timer disarmed, so the first tick is set one
    // nanosecond ahead; the others follow every two seconds.
    spec.it_value.tv_nsec = 1;
    ::timerfd_settime(tick_fd_, 0, &spec, nullptr);
  }
  watcher_ = std::make_unique<ClipboardWatcher>(channel.queue(), channel.shared(), std::move(access));
}

SessionClipboard::~SessionClipboard() {
  // The watcher pushes into the queue, so it is destroyed before the queue is closed.
  watcher_.reset();
  channel_.queue()->close();
  if (tick_fd_ >= 0) ::close(tick_fd_);
}

// Sends our capabilities, then the temporary folder; does nothing once the channel is detached.
void SessionClipboard::hello() {
  CliprdrClientContext* c = channel_.context();
  if (!c) return;
  CLIPRDR_GENERAL_CAPABILITY_SET general{};
  general.capabilitySetType = CB_CAPSTYPE_GENERAL;
  general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
  general.version = CB_CAPS_VERSION_2;
  general.generalFlags = kClientClipboardCaps;
  CLIPRDR_CAPABILITIES caps{};
  caps.msgType = CB_CLIP_CAPS;
  caps.cCapabilitiesSets = 1;
  caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
  c->ClientCapabilities(c, &caps);
  CLIPRDR_TEMP_DIRECTORY dir{};
  dir.msgType = CB_TEMP_DIRECTORY;
  std::error_code ec;
  const std::string tmp = fs::temp_directory_path(ec).string();
  // `dir` starts zeroed and the copy stops one byte short, so a path that is too long is cut but
  // stays terminated.
  std::strncpy(dir.szTempDir, tmp.c_str(), sizeof dir.szTempDir - 1);
  c->TempDirectory(c, &dir);
}

// Takes a single message per call, and an empty queue is harmless. The hello, the format list
// answer and requests for our file descriptors end here; the session object never sees them.
void SessionClipboard::on_wake() {
  auto m = channel_.queue()->pop();
  if (!m) return;
  if (std::holds_alternative<ClipChannelHello>(*m)) return hello();
  if (std::holds_alternative<ClipAckFormatList>(*m)) {
    if (CliprdrClientContext* c = channel_.context()) {
      CLIPRDR_FORMAT_LIST_RESPONSE r{};
      r.msgType = CB_FORMAT_LIST_RESPONSE;
      r.msgFlags = CB_RESPONSE_OK;
      c->ClientFormatListResponse(c, &r);
    }
    return;
  }
  if (auto* req = std::get_if<ClipRemoteDataRequest>(&*m); req && req->format == kLocalFileListFormat) {
    // The descriptor list of the announced files is the channel's to serve.
    CliprdrClientContext* c = channel_.context();
    if (!c) return;
    std::vector<FILEDESCRIPTORW> wire;
    for (const auto& f : announced_files_) wire.push_back(to_wire(f));
    BYTE* data = nullptr;
    UINT32 size = 0;
    CLIPRDR_FORMAT_DATA_RESPONSE r{};
    r.msgType = CB_FORMAT_DATA_RESPONSE;
    if (cliprdr_serialize_file_list_ex(CB_STREAM_FILECLIP_ENABLED | CB_FILECLIP_NO_FILE_PATHS | CB_HUGE_FILE_SUPPORT_ENABLED,
                                       wire.data(), static_cast<UINT32>(wire.size()), &data, &size) == CHANNEL_RC_OK) {
      r.msgFlags = CB_RESPONSE_OK;
      r.dataLen = size;
      r.requestedFormatData = data;
    } else {
      r.msgFlags = CB_RESPONSE_FAIL;
    }
    c->ClientFormatDataResponse(c, &r);
    // Freed after the send because the response points into this buffer; on failure it may still
    // be null, which free() accepts.
    free(data);
    return;
  }
  // Done before handle(), which takes the message over and may ask for the next chunk, whose own
  // clock starts in run().
  if (auto* resp = std::get_if<ClipFileContentsResponse>(&*m)) deadlines_.answered(resp->stream_id);
  auto actions = session_.handle(std::move(*m));
  if (auto write = session_.take_pending_write()) spawn_write_local_clipboard(channel_.shared(), std::move(*write));
  run(std::move(actions));
}

// Carries out the actions in order. Notices and status need no channel and still go out when it is
// detached; the first action that does need it then ends the loop.
void SessionClipboard::run(std::vector<ClipboardAction> actions) {
  for (auto& action : actions) {
    if (auto* n = std::get_if<ActNotice>(&action)) {
      send_rdp_event(events_, RdpNoticeEvent{n->text});
      continue;
    }
    if (std::holds_alternative<ActClipboardActive>(action)) {
      send_rdp_status(events_, "Presse-papiers", "actif (texte, images, fichiers)");
      continue;
    }
    CliprdrClientContext* c = channel_.context();
    if (!c) return;
    // The channel's refusals and write failures are dropped: the clipboard never ends the session.
    if (auto* p = std::get_if<ActPaste>(&action)) {
      const bool files = p->format == channel_.server_file_format && p->format != 0;
      // Cleared for each paste, so a text or image request, or a refused lock, never leaves an
      // earlier lock id attached to the next file list.
      channel_.file_list_locked = false;
      if (files && (channel_.negotiated & 0x10)) {
        CLIPRDR_LOCK_CLIPBOARD_DATA lock{};
        lock.msgType = CB_LOCK_CLIPDATA;
        lock.dataLen = 4;
        lock.clipDataId = ++next_lock_;
        // The lock is requested before the data, so it covers the list we are about to fetch. Its
        // id is recorded only if the send succeeds, and the id is stored before the flag because
        // the callback reads the flag first.
        if (c->ClientLockClipboardData(c, &lock) == CHANNEL_RC_OK) {
          deadlines_.lock_taken(lock.clipDataId, Clock::now());
          channel_.file_list_lock = lock.clipDataId;
          channel_.file_list_locked = true;
        }
      }
      // Stored before the request is sent, since the answer arrives on FreeRDP's thread and is
      // read by this value.
      channel_.requested_format = p->format;
      CLIPRDR_FORMAT_DATA_REQUEST r{};
      r.msgType = CB_FORMAT_DATA_REQUEST;
    r.dataLen = 4;
      r.requestedFormatId = p->format;
      c->ClientFormatDataRequest(c, &r);
    } else if (auto* a = std::get_if<ActAnnounceFormats>(&action)) {
      std::vector<CLIPRDR_FORMAT> list;
      // Only ids go out; standard formats such as 13 (text) and 8 (image) need no name.
      for (const auto& f : a->formats) list.push_back({f.id, nullptr});
      CLIPRDR_FORMAT_LIST fl{};
      fl.msgType = CB_FORMAT_LIST;
      fl.numFormats = static_cast<UINT32>(list.size());
      fl.formats = list.data();
      c->ClientFormatList(c, &fl);
    } else if (auto* f = std::get_if<ActAnnounceFiles>(&action)) {
      if (!channel_.shared()->files_ok) continue;  // file copy was not agreed
      // Kept after the announcement: the server is told only that files exist, and on_wake()
      // builds the descriptors from this list when asked for them.
      announced_files_ = std::move(f->files);
      // The view covers a string literal, so its data ends in a NUL as the C structure needs; the
      // cast is there because the field is not const.
      CLIPRDR_FORMAT fmt{kLocalFileListFormat, const_cast<char*>(kFileGroupDescriptorW.data())};
      CLIPRDR_FORMAT_LIST fl{};
      fl.msgType = CB_FORMAT_LIST;
      fl.numFormats = 1;
      fl.formats = &fmt;
      c->ClientFormatList(c, &fl);
    } else if (auto* d = std::get_if<ActSubmitData>(&action)) {
      CLIPRDR_FORMAT_DATA_RESPONSE r{};
      r.msgType = CB_FORMAT_DATA_RESPONSE;
      // A failure is sent as an answer too, so the server is not left waiting for its paste.
      r.msgFlags = d->error ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
      r.dataLen = static_cast<UINT32>(d->data.size());
      r.requestedFormatData = d->data.data();
      c->ClientFormatDataResponse(c, &r);
    } else if (auto* q = std::get_if<ActRequestFileContents>(&action)) {
      CLIPRDR_FILE_CONTENTS_REQUEST r{};
      r.msgType = CB_FILECONTENTS_REQUEST;
    r.dataLen = 28;
      r.streamId = q->request.stream_id;
      r.listIndex = static_cast<UINT32>(q->request.index);
      r.dwFlags = q->request.flags;
      r.nPositionLow = static_cast<UINT32>(q->request.position);
      r.nPositionHigh = static_cast<UINT32>(q->request.position >> 32);
      r.cbRequested = q->request.requested;
      r.haveClipDataId = q->request.clip_data_id.has_value();
      r.clipDataId = q->request.clip_data_id.value_or(0);
      // Marks the lock as in use, so a long copy that keeps asking for chunks does not count as
      // idle.
      if (q->request.clip_data_id) deadlines_.lock_used(*q->request.clip_data_id, Clock::now());
      if (c->ClientFileContentsRequest(c, &r) == CHANNEL_RC_OK) deadlines_.request_sent(r.streamId, Clock::now());
    } else if (auto* s = std::get_if<ActSubmitFileContents>(&action)) {
      CLIPRDR_FILE_CONTENTS_RESPONSE r{};
      r.msgType = CB_FILECONTENTS_RESPONSE;
      r.msgFlags = s->error ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
      r.streamId = s->stream_id;
      r.cbRequested = static_cast<UINT32>(s->data.size());
      r.requestedData = s->data.data();
      c->ClientFileContentsResponse(c, &r);
    }
  }
}

// The read clears the timer's readiness; if nothing has expired it fails at once and the pass is
// skipped. The count is ignored, so several missed ticks cost one pass.
void SessionClipboard::on_tick() {
  std::uint64_t expirations = 0;
  if (::read(tick_fd_, &expirations, sizeof expirations) != sizeof expirations) return;
  auto due = deadlines_.due(Clock::now());
  // A request the server never answered ends the copy as a refusal would.
  if (due.failed_stream) run(session_.handle(ClipFileContentsResponse{*due.failed_stream, true, {}}));
  CliprdrClientContext* c = channel_.context();
  // Runs after the failed request has been dealt with. If the channel is detached, there is nobody
  // left to send the unlocks to.
  for (std::uint32_t id : due.unlock) {
    if (!c) break;
    CLIPRDR_UNLOCK_CLIPBOARD_DATA u{};
    u.msgType = CB_UNLOCK_CLIPDATA;
    u.dataLen = 4;
    u.clipDataId = id;
    c->ClientUnlockClipboardData(c, &u);
  }
}

}  // namespace hz
