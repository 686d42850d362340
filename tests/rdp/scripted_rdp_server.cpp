/*
 * Runs a real FreeRDP server on the loopback address inside the test process and keeps a record of
 * what a connecting client does with its desktop, display control and clipboard. start() makes a
 * certificate, opens the listener and launches one thread, whose loop() accepts a single peer at a
 * time and drives it. Channel callbacks write what they see into Impl under its mutex, and the
 * public getters hand out copies taken under the same mutex. Public actions that touch the peer
 * are queued with post() and run on the loop thread, so they take effect some time after the call
 * returns. The destructor stops and joins that thread before it frees the listener and the wake
 * event.
 */
#include "rdp/scripted_rdp_server.hpp"

#include <arpa/inet.h>
#include <freerdp/channels/channels.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/listener.h>
#include <freerdp/peer.h>
#include <freerdp/server/cliprdr.h>
#include <freerdp/server/disp.h>
#include <freerdp/settings.h>
#include <freerdp/update.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winpr/ssl.h>
#include <winpr/synch.h>
#include <winpr/wtsapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace hz::test {

namespace fs = std::filesystem;

// FreeRDP allocates ContextSize bytes and hands them back as an rdpContext pointer, so base must
// stay the first member for the casts to work. The null checks on disp and cliprdr rely on that
// allocation being zeroed.
struct PeerContext {
  rdpContext base;
  ScriptedRdpServer::Impl* server;
  // Opened in peer_context_new and closed last in peer_context_free, because both channel contexts
  // are built on top of it.
  HANDLE vcm;
  CliprdrServerContext* cliprdr;
  DispServerContext* disp;
  // Stored by disp_channel_id and compared in on_dvc_created to pick the display control channel
  // out of the dynamic channels.
  UINT32 disp_channel;
};

struct ScriptedRdpServer::Impl {
  ScriptedRdpOptions options;
  fs::path cert, key;
  // Stays 0 until the listener has opened; start() uses that as its sign of failure.
  int port = 0;
  freerdp_listener* listener = nullptr;
  HANDLE wake = nullptr;  // manual-reset event: queued work or stop
  std::thread thread;
  std::atomic<bool> stop{false};

  mutable std::mutex m;  // guards everything below
  // Run in first-in, first-out order by loop(), without the mutex held, so an item may lock m or
  // post more work.
  std::deque<std::function<void()>> work;
  freerdp_peer* peer = nullptr;  // touched on the server thread only
  // Counts over the life of the server; end_peer does not reset it or the recorded lists below.
  int activations = 0;
  std::uint32_t width = 0, height = 0;
  std::array<std::uint8_t, 3> colour{};
  bool disp_ready = false;
  std::vector<ScriptedLayout> layouts;
  bool clip_ready = false;
  std::uint32_t clip_flags = 0;
  std::vector<std::vector<ScriptedFormat>> format_lists;
  std::map<std::uint32_t, std::vector<std::uint8_t>> format_data;
  std::vector<std::uint32_t> data_requests;
  // An empty optional is a refusal by the client, which keeps it distinct from a successful answer
  // of zero bytes.
  std::vector<std::optional<std::vector<std::uint8_t>>> data_responses;
  std::vector<std::vector<std::uint8_t>> files;
  std::vector<ScriptedFileRequest> file_requests;
  std::vector<ScriptedFileAnswer> file_answers;
  std::vector<std::uint32_t> locks, unlocks;
  CliprdrServerContext* cliprdr = nullptr;  // of the current peer, once its channel started

  // Callable from any thread. The item is queued before the event is set, and loop() resets the
  // event before it drains the queue, so an item that arrives in between is either run in that
  // pass or leaves the event set for the next one.
  void post(std::function<void()> fn) {
    {
      std::lock_guard l(m);
      work.push_back(std::move(fn));
    }
    SetEvent(wake);
  }
  void loop();
  void end_peer();
};

namespace {

// Valid only once freerdp_peer_context_new has succeeded with ContextSize set to the size of
// PeerContext.
PeerContext& ctx_of(freerdp_peer* p) { return *reinterpret_cast<PeerContext*>(p->context); }

// Fills the desktop with one colour by building a single 64 by 64 tile and sending it again and
// again at different positions.
void paint(freerdp_peer* client, std::array<std::uint8_t, 3> rgb) {
  rdpSettings* s = client->settings;
  const UINT32 w = freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth);
  const UINT32 h = freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight);
  UINT32 bpp = freerdp_settings_get_uint32(s, FreeRDP_ColorDepth);
  // The tile code below handles only these three depths, so another value is treated as 32.
  if (bpp != 16 && bpp != 24 && bpp != 32) bpp = 32;
  const UINT32 tile = 64;
  const UINT32 px = (bpp + 7) / 8;
  // Rounds a row up to a multiple of four bytes. At 24 bits that is 64 * 3 = 192, which is already
  // aligned, so no padding is added.
  const UINT32 stride = (tile * px + 3) & ~3u;
  std::vector<BYTE> pixels(std::size_t(stride) * tile);
  for (UINT32 y = 0; y < tile; ++y)
    for (UINT32 x = 0; x < tile; ++x) {
      BYTE* p = &pixels[std::size_t(y) * stride + x * px];
      if (bpp == 16) {
        // Packs 5, 6 and 5 bits with red on top. Pure red (255, 0, 0) gives 31 << 11 = 0xF800,
        // stored low byte first as 00 F8.
        const UINT16 v = static_cast<UINT16>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
        p[0] = static_cast<BYTE>(v & 0xff);
        p[1] = static_cast<BYTE>(v >> 8);
      } else {
        // The wider depths store blue first, the reverse of the order in rgb.
        p[0] = rgb[2];
        p[1] = rgb[1];
        p[2] = rgb[0];
        if (bpp == 32) p[3] = 0xff;
      }
    }
  // A few tiles per update keeps each update well inside the client's reassembly limit.
  std::vector<BITMAP_DATA> rects;
  // Sends the collected tiles and empties the list. The early return lets the final call after the
  // loops run even when nothing is left over.
  auto flush = [&] {
    if (rects.empty()) return;
    BITMAP_UPDATE up{};
    up.count = up.number = static_cast<UINT32>(rects.size());
    up.rectangles = rects.data();
    up.skipCompression = TRUE;
    client->update->BitmapUpdate(client->context, &up);
    rects.clear();
  };
  for (UINT32 y = 0; y < h; y += tile)
    for (UINT32 x = 0; x < w; x += tile) {
      BITMAP_DATA b{};
      b.destLeft = x;
      b.destTop = y;
      b.width = tile;
      b.height = tile;
      // Destination edges are inclusive and cut at the desktop border, while width and height stay
      // a full tile to match the pixel data. On a desktop 1000 wide the last tile starts at 960
      // and gets destRight = min(1024, 1000) - 1 = 999.
      b.destRight = std::min(x + tile, w) - 1;
      b.destBottom = std::min(y + tile, h) - 1;
      b.bitsPerPixel = bpp;
      b.compressed = FALSE;
      b.bitmapLength = static_cast<UINT32>(pixels.size());
      // The rectangles share one pixel buffer, so it has to outlive the last flush.
      b.bitmapDataStream = pixels.data();
      rects.push_back(b);
      // Two tiles at 32 bits carry 2 * 64 * 64 * 4 = 32768 bytes of pixels.
      if (rects.size() == 2) flush();
    }
  // Sends the last tile when the total number of tiles is odd.
  flush();
}

// Runs when a client finishes activation, which happens on connect and again after a desktop
// resize. This is the only place that updates the size returned by desktop() and the only one that
// paints.
BOOL on_activate(freerdp_peer* client) {
  auto* srv = ctx_of(client).server;
  std::array<std::uint8_t, 3> colour;
  {
    std::lock_guard l(srv->m);
    ++srv->activations;
    srv->width = freerdp_settings_get_uint32(client->settings, FreeRDP_DesktopWidth);
    srv->height = freerdp_settings_get_uint32(client->settings, FreeRDP_DesktopHeight);
    // Copied so that painting, which writes to the network, runs without the mutex.
    colour = srv->colour;
  }
  paint(client, colour);
  return TRUE;
}

// --- clipboard channel callbacks: on the channel's own thread, they record and answer only.

ScriptedRdpServer::Impl& srv_of(CliprdrServerContext* c) { return *static_cast<ScriptedRdpServer::Impl*>(c->custom); }

// Marks the clipboard as ready once the client has sent its capabilities. If no general set is
// among them, clip_flags keeps its earlier value but clip_ready is still set.
UINT clip_client_caps(CliprdrServerContext* c, const CLIPRDR_CAPABILITIES* caps) {
  auto& s = srv_of(c);
  std::lock_guard l(s.m);
  for (UINT32 i = 0; i < caps->cCapabilitiesSets; ++i) {
    const auto* set = reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(
        reinterpret_cast<const BYTE*>(caps->capabilitySets) + i * sizeof(CLIPRDR_GENERAL_CAPABILITY_SET));
    if (set->capabilitySetType == CB_CAPSTYPE_GENERAL) s.clip_flags = set->generalFlags;
  }
  s.clip_ready = true;
  return CHANNEL_RC_OK;
}

// Records the offered formats, with a missing name stored as an empty string, and then accepts the
// list. The lock is released before the reply is sent.
UINT clip_client_format_list(CliprdrServerContext* c, const CLIPRDR_FORMAT_LIST* list) {
  auto& s = srv_of(c);
  std::vector<ScriptedFormat> formats;
  for (UINT32 i = 0; i < list->numFormats; ++i)
    formats.push_back({list->formats[i].formatId, list->formats[i].formatName ? list->formats[i].formatName : ""});
  {
    std::lock_guard l(s.m);
    s.format_lists.push_back(std::move(formats));
  }
  CLIPRDR_FORMAT_LIST_RESPONSE r{};
  r.msgType = CB_FORMAT_LIST_RESPONSE;
  r.msgFlags = CB_RESPONSE_OK;
  return c->ServerFormatListResponse(c, &r);
}

// The request is recorded even if nothing was registered for that format. A format registered with
// an empty vector is answered with success and length 0, while an unregistered one is answered
// with a failure.
UINT clip_client_data_request(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* req) {
  auto& s = srv_of(c);
  std::optional<std::vector<std::uint8_t>> data;
  {
    std::lock_guard l(s.m);
    s.data_requests.push_back(req->requestedFormatId);
    // A copy, so the reply can be sent after unlocking even if set_format_data replaces the entry
    // meanwhile.
    if (auto it = s.format_data.find(req->requestedFormatId); it != s.format_data.end()) data = it->second;
  }
  CLIPRDR_FORMAT_DATA_RESPONSE r{};
  r.msgType = CB_FORMAT_DATA_RESPONSE;
  r.msgFlags = data ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  r.dataLen = data ? static_cast<UINT32>(data->size()) : 0;
  r.requestedFormatData = data ? data->data() : nullptr;
  return c->ServerFormatDataResponse(c, &r);
}

// Appends one entry per answer, in order of arrival; the answer itself does not name the format it
// belongs to.
UINT clip_client_data_response(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r) {
  auto& s = srv_of(c);
  std::lock_guard l(s.m);
  if (r->msgFlags & CB_RESPONSE_OK)
    s.data_responses.emplace_back(std::vector<std::uint8_t>(r->requestedFormatData, r->requestedFormatData + r->dataLen));
  else
    s.data_responses.emplace_back(std::nullopt);
  return CHANNEL_RC_OK;
}

// Serves the files given to set_server_files, by list index. An index past the end gets a failure
// reply.
UINT clip_client_file_request(CliprdrServerContext* c, const CLIPRDR_FILE_CONTENTS_REQUEST* req) {
  auto& s = srv_of(c);
  std::vector<std::uint8_t> data;
  bool ok = false;
  {
    std::lock_guard l(s.m);
    // The position arrives as two 32-bit halves: high 1 and low 5 give 4294967301.
    ScriptedFileRequest rec{req->streamId, req->listIndex, req->dwFlags, req->cbRequested,
                            (std::uint64_t(req->nPositionHigh) << 32) | req->nPositionLow, std::nullopt};
    if (req->haveClipDataId) rec.clip_data_id = req->clipDataId;
    s.file_requests.push_back(rec);
    // The request is already recorded here, so a test can see it while the client is left waiting
    // without a reply.
    if (s.options.silent_files) return CHANNEL_RC_OK;
    if (req->listIndex < s.files.size()) {
      const auto& f = s.files[req->listIndex];
      ok = true;
      // A size query is answered with eight bytes, lowest first: a file of 300 bytes gives 2C 01
      // followed by six zeros.
      if (req->dwFlags & FILECONTENTS_SIZE) {
        const std::uint64_t n = f.size();
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
      } else if (rec.position < f.size()) {
        // Cuts the range at the end of the file. With 10 bytes, position 8 and 100 requested, n is
        // 2. A position at or past the end skips this branch and yields a successful, empty reply.
        const std::size_t n = std::min<std::uint64_t>(req->cbRequested, f.size() - rec.position);
        data.assign(f.begin() + static_cast<std::ptrdiff_t>(rec.position),
                    f.begin() + static_cast<std::ptrdiff_t>(rec.position + n));
      }
    }
  }
  CLIPRDR_FILE_CONTENTS_RESPONSE r{};
  r.msgType = CB_FILECONTENTS_RESPONSE;
  r.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  // The client pairs the reply with its request by this id.
  r.streamId = req->streamId;
  r.cbRequested = static_cast<UINT32>(data.size());
  r.requestedData = data.data();
  return c->ServerFileContentsResponse(c, &r);
}

// The counterpart of request_file_contents: keeps stream id, success flag and bytes, so a test can
// match answers to its requests. In a response cbRequested is the number of bytes delivered.
UINT clip_client_file_response(CliprdrServerContext* c, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
  auto& s = srv_of(c);
  std::lock_guard l(s.m);
  ScriptedFileAnswer a{r->streamId, (r->msgFlags & CB_RESPONSE_OK) != 0, {}};
  if (r->requestedData) a.data.assign(r->requestedData, r->requestedData + r->cbRequested);
  s.file_answers.push_back(std::move(a));
  return CHANNEL_RC_OK;
}

// Accepted without being recorded, as are the client's replies to our format lists.
UINT clip_ignore_temp(CliprdrServerContext*, const CLIPRDR_TEMP_DIRECTORY*) { return CHANNEL_RC_OK; }
UINT clip_ignore_list_response(CliprdrServerContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }
UINT clip_client_lock(CliprdrServerContext* c, const CLIPRDR_LOCK_CLIPBOARD_DATA* l) {
  auto& s = srv_of(c);
  std::lock_guard g(s.m);
  s.locks.push_back(l->clipDataId);
  return CHANNEL_RC_OK;
}
UINT clip_client_unlock(CliprdrServerContext* c, const CLIPRDR_UNLOCK_CLIPBOARD_DATA* l) {
  auto& s = srv_of(c);
  std::lock_guard g(s.m);
  s.unlocks.push_back(l->clipDataId);
  return CHANNEL_RC_OK;
}

// --- display control: the layout is recorded, then (as a real server does) the desktop follows.

UINT disp_layout(DispServerContext* d, const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu) {
  auto* s = static_cast<ScriptedRdpServer::Impl*>(d->custom);
  // A layout without monitors is neither recorded nor followed, and Monitors[0] below depends on
  // this check.
  if (pdu->NumMonitors < 1) return CHANNEL_RC_OK;
  // Only the first monitor is used, in line with the limit of one that loop() announces.
  const auto& mon = pdu->Monitors[0];
  bool follow;
  {
    std::lock_guard l(s->m);
    s->layouts.push_back({mon.Width, mon.Height, mon.Orientation, mon.DesktopScaleFactor, mon.DeviceScaleFactor, mon.Flags});
    follow = s->options.resize_on_layout;
  }
  if (follow) {
    const UINT32 w = mon.Width, h = mon.Height;
    // The peer belongs to the loop thread, so the resize is queued. Width and height are captured
    // by value because the message need not outlive this callback.
    s->post([s, w, h] {
      // The client may have gone between the posting and the running of this item.
      if (!s->peer) return;
      freerdp_settings_set_uint32(s->peer->settings, FreeRDP_DesktopWidth, w);
      freerdp_settings_set_uint32(s->peer->settings, FreeRDP_DesktopHeight, h);
      s->peer->update->DesktopResize(s->peer->context);
    });
  }
  return CHANNEL_RC_OK;
}

// Must have run before on_dvc_created sees the same id, since that comparison decides whether
// capabilities are sent.
BOOL disp_channel_id(DispServerContext* d, UINT32 id) {
  auto* s = static_cast<ScriptedRdpServer::Impl*>(d->custom);
  if (s->peer) ctx_of(s->peer).disp_channel = id;
  return TRUE;
}

// The client opened (or refused) a dynamic channel: once display control is open, send its caps.
BOOL on_dvc_created(void* user, UINT32 id, INT32 status) {
  auto* s = static_cast<ScriptedRdpServer::Impl*>(user);
  if (!s->peer) return TRUE;
  PeerContext& p = ctx_of(s->peer);
  // Ignores other dynamic channels, and a negative status, which means the client refused the
  // channel.
  if (!p.disp || id != p.disp_channel || status < 0) return TRUE;
  // display_control_ready() turns true only after the capabilities went out, because a client may
  // not send layouts before it has them.
  if (p.disp->DisplayControlCaps(p.disp) == CHANNEL_RC_OK) {
    std::lock_guard l(s->m);
    s->disp_ready = true;
  }
  return TRUE;
}

// Called from within freerdp_peer_context_new, before on_accepted has filled in server, so that
// field cannot be used here. Returning false makes the context creation fail.
BOOL peer_context_new(freerdp_peer* client, rdpContext* ctx) {
  auto* p = reinterpret_cast<PeerContext*>(ctx);
  p->vcm = WTSOpenServerA(reinterpret_cast<LPSTR>(client->context));
  return p->vcm && p->vcm != INVALID_HANDLE_VALUE;
}

// Closes the channels before the manager they were created from. Either channel may be null, as a
// client need not join it or may leave before it is set up.
void peer_context_free(freerdp_peer*, rdpContext* ctx) {
  auto* p = reinterpret_cast<PeerContext*>(ctx);
  if (p->disp) {
    p->disp->Close(p->disp);
    disp_server_context_free(p->disp);
  }
  if (p->cliprdr) {
    p->cliprdr->Stop(p->cliprdr);
    cliprdr_server_context_free(p->cliprdr);
  }
  if (p->vcm) WTSCloseServer(p->vcm);
}

// Sets up the clipboard only if the client joined its channel; without it the connection goes on
// and the clipboard actions do nothing.
BOOL peer_post_connect(freerdp_peer* client) {
  PeerContext& p = ctx_of(client);
  if (WTSVirtualChannelManagerIsChannelJoined(p.vcm, CLIPRDR_SVC_CHANNEL_NAME)) {
    CliprdrServerContext* c = cliprdr_server_context_new(p.vcm);
    if (!c) return FALSE;
    // The callbacks reach Impl through this pointer, so it and the handlers below must be set
    // before Start.
    c->custom = p.server;
    c->rdpcontext = client->context;
    c->useLongFormatNames = TRUE;
    c->streamFileClipEnabled = TRUE;
    c->fileClipNoFilePaths = TRUE;
    c->canLockClipData = TRUE;
    c->hasHugeFileSupport = TRUE;
    // Lets FreeRDP send the server's opening capabilities and ready message itself.
    c->autoInitializationSequence = TRUE;
    c->ClientCapabilities = clip_client_caps;
    c->ClientFormatList = clip_client_format_list;
    c->ClientFormatListResponse = clip_ignore_list_response;
    c->ClientFormatDataRequest = clip_client_data_request;
    c->ClientFormatDataResponse = clip_client_data_response;
    c->ClientFileContentsRequest = clip_client_file_request;
    c->ClientFileContentsResponse = clip_client_file_response;
    c->TempDirectory = clip_ignore_temp;
    c->ClientLockClipboardData = clip_client_lock;
    c->ClientUnlockClipboardData = clip_client_unlock;
    // Stored before Start so that peer_context_free releases it even when Start fails.
    p.cliprdr = c;
    if (c->Start(c) != CHANNEL_RC_OK) return FALSE;
    std::lock_guard l(p.server->m);
    // Published only after a successful start, so queued clipboard actions find either null or a
    // running channel.
    p.server->cliprdr = c;
  }
  return TRUE;
}

BOOL on_accepted(freerdp_listener* listener, freerdp_peer* client) {
  auto* s = static_cast<ScriptedRdpServer::Impl*>(listener->info);
  if (s->peer) {  // one at a time: the newcomer is refused
    freerdp_peer_free(client);
    return TRUE;
  }
  // The size and both hooks must be in place before the context is created, as creation uses them.
  client->ContextSize = sizeof(PeerContext);
  client->ContextNew = peer_context_new;
  client->ContextFree = peer_context_free;
  if (!freerdp_peer_context_new(client)) {
    freerdp_peer_free(client);
    return FALSE;
  }
  PeerContext& p = ctx_of(client);
  // Needed by the PostConnect and Activate handlers, which run later from the peer's
  // CheckFileDescriptor.
  p.server = s;
  rdpSettings* st = client->settings;
  freerdp_settings_set_string(st, FreeRDP_CertificateFile, s->cert.c_str());
  freerdp_settings_set_string(st, FreeRDP_PrivateKeyFile, s->key.c_str());
  freerdp_settings_set_bool(st, FreeRDP_RdpSecurity, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_TlsSecurity, TRUE);
  // TLS is offered in either case; the option adds network level authentication, whose accounts
  // come from the SAM file.
  freerdp_settings_set_bool(st, FreeRDP_NlaSecurity, s->options.nla);
  if (s->options.nla) freerdp_settings_set_string(st, FreeRDP_NtlmSamFile, s->options.sam_file.c_str());
  freerdp_settings_set_uint32(st, FreeRDP_ColorDepth, 32);
  freerdp_settings_set_bool(st, FreeRDP_SuppressOutput, TRUE);
  freerdp_settings_set_bool(st, FreeRDP_RefreshRect, TRUE);
  freerdp_settings_set_uint32(st, FreeRDP_MultifragMaxRequestSize, 0xFFFFFF);
  client->PostConnect = peer_post_connect;
  client->Activate = on_activate;
  WTSVirtualChannelManagerSetDVCCreationCallback(p.vcm, on_dvc_created, s);
  if (!client->Initialize(client)) {
    freerdp_peer_context_free(client);
    freerdp_peer_free(client);
    return FALSE;
  }
  // Set last, so loop() never drives a peer that failed to initialise.
  s->peer = client;
  return TRUE;
}

}  // namespace

// Runs on the loop thread and does nothing without a peer, so the explicit disconnects and the
// loop's own cleanup can both call it.
void ScriptedRdpServer::Impl::end_peer() {
  if (!peer) return;
  {
    // The lock ends before the teardown below. Freeing the context stops the clipboard channel and
    // waits for its thread, whose callbacks take this same mutex, so holding it there could
    // deadlock.
    std::lock_guard l(m);
    cliprdr = nullptr;
    disp_ready = false;
    clip_ready = false;
  }
  freerdp_peer* p = peer;
  peer = nullptr;
  p->Disconnect(p);
  // Invokes peer_context_free, which closes the channels, and so must come before the peer itself
  // is freed.
  freerdp_peer_context_free(p);
  freerdp_peer_free(p);
}

// Each pass gathers the handles, waits, runs queued work, and then services the listener and the
// peer. The handles are collected afresh because a peer can come or go in any pass.
void ScriptedRdpServer::Impl::loop() {
  HANDLE handles[64];
  while (!stop) {
    DWORD n = listener->GetEventHandles(listener, handles, 32);
    handles[n++] = wake;
    if (peer) {
      // Keeps one slot back for the channel manager's event. With n = 2 the peer may fill 61
      // slots, which leaves the last of the 64 free.
      n += peer->GetEventHandles(peer, &handles[n], 64 - n - 1);
      handles[n++] = WTSVirtualChannelManagerGetEventHandle(ctx_of(peer).vcm);
    }
    // The 100 ms limit makes the loop look at the stop flag and the channel state even when
    // nothing is signalled.
    WaitForMultipleObjects(n, handles, FALSE, 100);
    if (stop) break;
    // Must come before the drain: a reset after it could wipe out the signal of an item queued
    // just then.
    ResetEvent(wake);
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(m);
        if (work.empty()) break;
        fn = std::move(work.front());
        work.pop_front();
      }
      fn();
    }
    listener->CheckFileDescriptor(listener);
    // A queued item such as drop() may have ended the peer just above.
    if (!peer) continue;
    PeerContext& p = ctx_of(peer);
    if (!peer->CheckFileDescriptor(peer) || !WTSVirtualChannelManagerCheckFileDescriptor(p.vcm)) {
      end_peer();
      continue;
    }
    // Display control travels over a dynamic channel, so it has to wait until drdynvc is ready,
    // which is checked in each pass. The null check on disp creates it once per peer.
    if (!p.disp && WTSVirtualChannelManagerIsChannelJoined(p.vcm, "drdynvc") &&
        WTSVirtualChannelManagerGetDrdynvcState(p.vcm) == DRDYNVC_STATE_READY) {
      p.disp = disp_server_context_new(p.vcm);
      if (p.disp) {
        p.disp->custom = this;
        p.disp->rdpcontext = peer->context;
        p.disp->MaxNumMonitors = 1;
        p.disp->MaxMonitorAreaFactorA = 8192;
        p.disp->MaxMonitorAreaFactorB = 8192;
        p.disp->DispMonitorLayout = disp_layout;
        p.disp->ChannelIdAssigned = disp_channel_id;
        // Opening leads to disp_channel_id and, once the client has answered, on_dvc_created.
        p.disp->Open(p.disp);
      }
    }
  }
  // The last peer is torn down on this thread, before the destructor's join returns.
  end_peer();
}

// Returns null if the certificate cannot be made, the listener cannot be created or no port can be
// opened. Needs the openssl command and a writable dir.
std::unique_ptr<ScriptedRdpServer> ScriptedRdpServer::start(const fs::path& dir, ScriptedRdpOptions options) {
  static std::once_flag once;
  // These calls set up state for the whole process, so they run once however many servers a test
  // starts.
  std::call_once(once, [] {
    winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT);
    WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
  });
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->colour = impl->options.colour;
  impl->cert = dir / "scripted.crt";
  impl->key = dir / "scripted.key";
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=scripted -keyout '" +
                          impl->key.string() + "' -out '" + impl->cert.string() + "' >/dev/null 2>&1";
  // Blocks until the key and certificate exist, since each accepted peer is given their paths.
  if (std::system(cmd.c_str()) != 0) return nullptr;
  impl->listener = freerdp_listener_new();
  if (!impl->listener) return nullptr;
  // Moving the unique_ptr later does not move Impl, so this raw pointer and the one held by the
  // thread stay valid.
  impl->listener->info = impl.get();
  impl->listener->PeerAccepted = on_accepted;
  // A free port: the system picks one, and the listener takes it right after.
  for (int attempt = 0; attempt < 20 && !impl->port; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int port = ntohs(a.sin_port);
    if (impl->listener->Open(impl->listener, "127.0.0.1", static_cast<UINT16>(port))) impl->port = port;
  }
  if (!impl->port) {
    freerdp_listener_free(impl->listener);
    return nullptr;
  }
  // Created before the thread starts, as loop() waits on it from its first pass.
  impl->wake = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<ScriptedRdpServer>(new ScriptedRdpServer(std::move(impl)));
}

ScriptedRdpServer::ScriptedRdpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The flag is set before the event so the woken loop sees it. Work still queued at that point may
// be dropped without running. The join must precede the cleanup, because loop() uses the listener
// and the event.
ScriptedRdpServer::~ScriptedRdpServer() {
  impl_->stop = true;
  SetEvent(impl_->wake);
  impl_->thread.join();
  impl_->listener->Close(impl_->listener);
  freerdp_listener_free(impl_->listener);
  CloseHandle(impl_->wake);
}

// Needs no lock, as the port is fixed before the thread starts.
int ScriptedRdpServer::port() const { return impl_->port; }
int ScriptedRdpServer::activations() const {
  std::lock_guard l(impl_->m);
  return impl_->activations;
}
// The size at the latest activation, or 0 by 0 before the first. After resize() it changes only
// when the client has activated again.
std::pair<std::uint32_t, std::uint32_t> ScriptedRdpServer::desktop() const {
  std::lock_guard l(impl_->m);
  return {impl_->width, impl_->height};
}
// Takes effect at the next activation; a desktop already shown is not repainted.
void ScriptedRdpServer::set_colour(std::array<std::uint8_t, 3> rgb) {
  std::lock_guard l(impl_->m);
  impl_->colour = rgb;
}
// Queued, and skipped if no client is connected when it runs. The client answers the resize by
// activating again, which leads to on_activate.
void ScriptedRdpServer::resize(std::uint32_t width, std::uint32_t height) {
  Impl* s = impl_.get();
  s->post([s, width, height] {
    if (!s->peer) return;
    freerdp_settings_set_uint32(s->peer->settings, FreeRDP_DesktopWidth, width);
    freerdp_settings_set_uint32(s->peer->settings, FreeRDP_DesktopHeight, height);
    s->peer->update->DesktopResize(s->peer->context);
  });
}
bool ScriptedRdpServer::display_control_ready() const {
  std::lock_guard l(impl_->m);
  return impl_->disp_ready;
}
std::vector<ScriptedLayout> ScriptedRdpServer::layouts() const {
  std::lock_guard l(impl_->m);
  return impl_->layouts;
}
// Ends the session with a reason: the code is stored, sent to the client, and only then is the
// connection closed.
void ScriptedRdpServer::disconnect_with(std::uint32_t error_info) {
  Impl* s = impl_.get();
  s->post([s, error_info] {
    if (!s->peer) return;
    rdpRdp* rdp = s->peer->context->rdp;
    freerdp_set_error_info(rdp, error_info);
    freerdp_send_error_info(rdp);
    s->peer->Close(s->peer);
    s->end_peer();
  });
}
// Cuts the socket first, so the client gets no error information and sees the connection simply
// end.
void ScriptedRdpServer::drop() {
  Impl* s = impl_.get();
  s->post([s] {
    if (s->peer) ::shutdown(s->peer->sockfd, SHUT_RDWR);
    s->end_peer();
  });
}

bool ScriptedRdpServer::clipboard_ready() const {
  std::lock_guard l(impl_->m);
  return impl_->clip_ready;
}
std::uint32_t ScriptedRdpServer::client_clipboard_flags() const {
  std::lock_guard l(impl_->m);
  return impl_->clip_flags;
}
std::vector<std::vector<ScriptedFormat>> ScriptedRdpServer::client_format_lists() const {
  std::lock_guard l(impl_->m);
  return impl_->format_lists;
}
// The formats are copied into the queued item, and the name pointers built below point into that
// copy, which lives until the send is done. An empty name is passed as null.
void ScriptedRdpServer::send_format_list(const std::vector<ScriptedFormat>& formats) {
  Impl* s = impl_.get();
  s->post([s, formats] {
    CliprdrServerContext* c;
    {
      std::lock_guard l(s->m);
      // The pointer may be used after unlocking because the context is freed only on this same
      // thread.
      c = s->cliprdr;
    }
    if (!c) return;
    std::vector<CLIPRDR_FORMAT> list;
    for (const auto& f : formats)
      list.push_back({f.id, f.name.empty() ? nullptr : const_cast<char*>(f.name.c_str())});
    CLIPRDR_FORMAT_LIST fl{};
    fl.msgType = CB_FORMAT_LIST;
    fl.numFormats = static_cast<UINT32>(list.size());
    fl.formats = list.data();
    c->ServerFormatList(c, &fl);
  });
}
// Replaces earlier data for the format and is used from the next client request on; it does not
// announce the format, which is the task of send_format_list.
void ScriptedRdpServer::set_format_data(std::uint32_t format, std::vector<std::uint8_t> data) {
  std::lock_guard l(impl_->m);
  impl_->format_data[format] = std::move(data);
}
std::vector<std::uint32_t> ScriptedRdpServer::client_data_requests() const {
  std::lock_guard l(impl_->m);
  return impl_->data_requests;
}
// The answer turns up later in client_data_responses(). Without a started clipboard channel the
// request is dropped.
void ScriptedRdpServer::request_format_data(std::uint32_t format) {
  Impl* s = impl_.get();
  s->post([s, format] {
    CliprdrServerContext* c;
    {
      std::lock_guard l(s->m);
      c = s->cliprdr;
    }
    if (!c) return;
    CLIPRDR_FORMAT_DATA_REQUEST r{};
    r.msgType = CB_FORMAT_DATA_REQUEST;
    // The body is one 32-bit format id.
    r.dataLen = 4;
    r.requestedFormatId = format;
    c->ServerFormatDataRequest(c, &r);
  });
}
std::vector<std::optional<std::vector<std::uint8_t>>> ScriptedRdpServer::client_data_responses() const {
  std::lock_guard l(impl_->m);
  return impl_->data_responses;
}
// The position in this vector is the list index the client asks for, so it should match the order
// of the entries in the descriptor offered to it.
void ScriptedRdpServer::set_server_files(std::vector<std::vector<std::uint8_t>> files) {
  std::lock_guard l(impl_->m);
  impl_->files = std::move(files);
}
std::vector<ScriptedFileRequest> ScriptedRdpServer::client_file_requests() const {
  std::lock_guard l(impl_->m);
  return impl_->file_requests;
}
void ScriptedRdpServer::request_file_contents(const ScriptedFileRequest& req) {
  Impl* s = impl_.get();
  s->post([s, req] {
    CliprdrServerContext* c;
    {
      std::lock_guard l(s->m);
      c = s->cliprdr;
    }
    if (!c) return;
    CLIPRDR_FILE_CONTENTS_REQUEST r{};
    r.msgType = CB_FILECONTENTS_REQUEST;
    // Seven 32-bit fields, the clipboard data id included: 7 * 4 = 28.
    r.dataLen = 28;
    r.streamId = req.stream_id;
    r.listIndex = req.index;
    r.dwFlags = req.flags;
    // The cast keeps the low 32 bits, so position 4294967301 is sent as low 5 and high 1.
    r.nPositionLow = static_cast<UINT32>(req.position);
    r.nPositionHigh = static_cast<UINT32>(req.position >> 32);
    r.cbRequested = req.requested;
    r.haveClipDataId = req.clip_data_id.has_value();
    r.clipDataId = req.clip_data_id.value_or(0);
    c->ServerFileContentsRequest(c, &r);
  });
}
std::vector<ScriptedFileAnswer> ScriptedRdpServer::client_file_answers() const {
  std::lock_guard l(impl_->m);
  return impl_->file_answers;
}
std::vector<std::uint32_t> ScriptedRdpServer::client_locks() const {
  std::lock_guard l(impl_->m);
  return impl_->locks;
}
std::vector<std::uint32_t> ScriptedRdpServer::client_unlocks() const {
  std::lock_guard l(impl_->m);
  return impl_->unlocks;
}
void ScriptedRdpServer::lock_clipboard(std::uint32_t id) {
  Impl* s = impl_.get();
  s->post([s, id] {
    std::lock_guard l(s->m);
    if (!s->cliprdr) return;
    CLIPRDR_LOCK_CLIPBOARD_DATA d{};
    d.msgType = CB_LOCK_CLIPDATA;
    d.dataLen = 4;
    d.clipDataId = id;
    s->cliprdr->ServerLockClipboardData(s->cliprdr, &d);
  });
}
void ScriptedRdpServer::unlock_clipboard(std::uint32_t id) {
  Impl* s = impl_.get();
  s->post([s, id] {
    std::lock_guard l(s->m);
    if (!s->cliprdr) return;
    CLIPRDR_UNLOCK_CLIPBOARD_DATA d{};
    d.msgType = CB_UNLOCK_CLIPDATA;
    d.dataLen = 4;
    d.clipDataId = id;
    s->cliprdr->ServerUnlockClipboardData(s->cliprdr, &d);
  });
}

namespace {
// Writes the lowest byte first, so 0x01020304 becomes 04 03 02 01. The vector must already reach
// at + 4 bytes.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The caller must make sure that four bytes exist at this offset. The top byte is widened to
// unsigned first, so that shifting it by 24 cannot run into the sign bit of an int.
std::uint32_t get_u32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | std::uint32_t(in[at + 3]) << 24;
}
}  // namespace

// Builds a count followed by one fixed 592-byte record per entry. Two entries take 4 + 2 * 592 =
// 1188 bytes, with the second record at 596. Bytes not written below stay zero.
std::vector<std::uint8_t> file_group_descriptor(const std::vector<ScriptedFileEntry>& entries) {
  std::vector<std::uint8_t> out(4 + 592 * entries.size(), 0);
  put_u32(out, 0, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 4 + 592 * i;
    const auto& e = entries[i];
    // The size flag tells the reader whether the size fields count; the size is written below in
    // either case.
    put_u32(out, at, std::uint32_t(FD_ATTRIBUTES) | (e.has_size ? std::uint32_t(FD_FILESIZE) : 0u) | std::uint32_t(FD_SHOWPROGRESSUI));
    put_u32(out, at + 36, e.directory ? FILE_ATTRIBUTE_DIRECTORY : 0x20);
    // The high half comes before the low half, though each half is stored lowest byte first.
    put_u32(out, at + 64, static_cast<std::uint32_t>(e.size >> 32));
    put_u32(out, at + 68, static_cast<std::uint32_t>(e.size));
    // A name is cut at 259 units, so the last of the 260 slots stays zero as terminator. The slots
    // fill the record exactly: 72 + 2 * 260 = 592.
    for (std::size_t k = 0; k < e.name.size() && k < 259; ++k) {
      out[at + 72 + 2 * k] = static_cast<std::uint8_t>(e.name[k]);
      out[at + 73 + 2 * k] = static_cast<std::uint8_t>(e.name[k] >> 8);
    }
  }
  return out;
}

// The reverse of file_group_descriptor, for data received from the client. Fewer than four bytes
// give an empty list.
std::vector<ScriptedFileEntry> read_file_group_descriptor(const std::vector<std::uint8_t>& data) {
  std::vector<ScriptedFileEntry> out;
  if (data.size() < 4) return out;
  const std::uint32_t n = get_u32(data, 0);
  // The count is not enough by itself; a record is read only if it fits completely. A count of 3
  // in 1188 bytes yields two entries. The arithmetic is done in size_t so that a large count does
  // not wrap at 32 bits.
  for (std::uint32_t i = 0; i < n && 4 + 592 * std::size_t(i + 1) <= data.size(); ++i) {
    const std::size_t at = 4 + 592 * std::size_t(i);
    ScriptedFileEntry e;
    e.directory = (get_u32(data, at + 36) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.size = (std::uint64_t(get_u32(data, at + 64)) << 32) | get_u32(data, at + 68);
    // Stops at the first zero unit, or after 260 when a name fills its field without a terminator.
    for (std::size_t k = 0; k < 260; ++k) {
      const char16_t c = static_cast<char16_t>(data[at + 72 + 2 * k] | data[at + 73 + 2 * k] << 8);
      if (!c) break;
      e.name.push_back(c);
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace hz::test
