#include "rdp/rdp_session.hpp"

#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <freerdp/settings.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <winpr/synch.h>

#include <cstring>
#include <random>
#include <thread>

#include "rdp/rdp_clipboard_channel.hpp"
#include "rdp/rdp_events.hpp"
#include "rdp/rdp_frames.hpp"
#include "rdp/rdp_input_state.hpp"
#include "rdp/rdp_pointer_callbacks.hpp"

namespace hz {

namespace {

struct Ending {
  std::string reason;
  bool retryable = false;
};

struct Session {
  RdpSessionStart start;
  freerdp* instance = nullptr;
  FrameFlow flow;
  RdpInputState input;
  pBeginPaint begin_paint = nullptr;
  pEndPaint end_paint = nullptr;
  pDesktopResize desktop_resize = nullptr;
  bool resize_failed = false;
  RdpPointerOverlay pointer;
};

// FreeRDP calls back on the thread that runs check_event_handles: the session's own.
thread_local Session* current = nullptr;

rdpGdi* gdi_of(Session& s) { return s.instance->context->gdi; }

RdpImageView image_of(Session& s) {
  rdpGdi* g = gdi_of(s);
  return {{g->primary_buffer, static_cast<std::size_t>(g->stride) * g->height},
          static_cast<std::uint16_t>(g->width), static_cast<std::uint16_t>(g->height)};
}

HGDI_WND window_of(rdpContext* ctx) { return ctx->gdi->primary->hdc->hwnd; }

BOOL on_begin_paint(rdpContext* ctx) {
  Session& s = *current;

  if (s.begin_paint && !s.begin_paint(ctx)) return FALSE;
  HGDI_WND w = window_of(ctx);
  w->invalid->null = TRUE;
  w->ninvalid = 0;
  return TRUE;
}

// What gdi drew since BeginPaint joins the dirty list; nothing is copied here.
BOOL on_end_paint(rdpContext* ctx) {
  Session& s = *current;
  if (s.end_paint && !s.end_paint(ctx)) return FALSE;
  HGDI_WND w = window_of(ctx);
  if (w->invalid->null) return TRUE;
  for (INT32 i = 0; i < w->ninvalid; ++i) {
    const HGDI_RGN r = &w->cinvalid[i];
    if (r->w <= 0 || r->h <= 0 || r->x < 0 || r->y < 0) continue;
    add_dirty_rect(s.flow.dirty, static_cast<std::uint16_t>(r->x), static_cast<std::uint16_t>(r->y),
                   static_cast<std::uint16_t>(r->x + r->w - 1), static_cast<std::uint16_t>(r->y + r->h - 1));
  }
  w->invalid->null = TRUE;
  w->ninvalid = 0;
  return TRUE;
}

// A reactivation with another size: a new image, "meta", and the whole desktop dirty.
BOOL on_desktop_resize(rdpContext* ctx) {
  Session& s = *current;
  const UINT32 w = freerdp_settings_get_uint32(ctx->settings, FreeRDP_DesktopWidth);
  const UINT32 h = freerdp_settings_get_uint32(ctx->settings, FreeRDP_DesktopHeight);
  if (!gdi_resize(ctx->gdi, w, h)) {
    s.resize_failed = true;
    return FALSE;
  }
  rdpGdi* g = ctx->gdi;
  std::memset(g->primary_buffer, 0, static_cast<std::size_t>(g->stride) * g->height);
  send_rdp_event(*s.start.events, RdpMetaEvent{static_cast<std::uint16_t>(g->width), static_cast<std::uint16_t>(g->height)});
  reset_dirty_rects(s.flow.dirty, static_cast<std::uint16_t>(g->width), static_cast<std::uint16_t>(g->height));
  return TRUE;
}

std::string last_error_text(rdpContext* ctx) {
  const UINT32 code = freerdp_get_last_error(ctx);
  const char* text = code ? freerdp_get_last_error_string(code) : nullptr;
  return text && *text ? text : "connexion fermée";
}

bool server_ended(UINT32 info) {
  return info == ERRINFO_RPC_INITIATED_DISCONNECT || info == ERRINFO_RPC_INITIATED_LOGOFF ||
         info == ERRINFO_LOGOFF_BY_USER || info == 0x0000000B /* disconnect by user, on the server */;
}

// After FreeRDP stopped: the server's own word (error info) first, then the transport's failure.
Ending ending_after_stop(Session& s) {
  const UINT32 info = freerdp_error_info(s.instance);
  if (server_ended(info)) return {"fermée par le serveur", false};
  if (info != ERRINFO_SUCCESS) {
    const char* text = freerdp_get_error_info_string(info);
    return {std::string("déconnexion : ") + (text ? text : std::to_string(info)), false};
  }
  if (s.resize_failed) {
    std::string message = "Réactivation RDP impossible : " + last_error_text(s.instance->context);
    send_rdp_event(*s.start.events, RdpErrorEvent{message});
    return {std::move(message), true};
  }
  std::string message = "Flux RDP interrompu : " + last_error_text(s.instance->context);
  send_rdp_event(*s.start.events, RdpErrorEvent{message});
  return {std::move(message), true};
}

bool send_one(rdpInput* in, const FastPathInput& e) {
  using K = FastPathInput::Kind;
  const UINT16 release = (e.flags & 0x01) ? KBD_FLAGS_RELEASE : 0;
  switch (e.kind) {
    case K::mouse: return freerdp_input_send_mouse_event(in, e.flags, e.x, e.y);
    case K::extended_mouse: return freerdp_input_send_extended_mouse_event(in, e.flags, e.x, e.y);
    case K::keyboard:
      return freerdp_input_send_keyboard_event(in, static_cast<UINT16>(release | ((e.flags & 0x02) ? KBD_FLAGS_EXTENDED : 0)),
                                               e.code);
    case K::unicode: return freerdp_input_send_unicode_keyboard_event(in, release, e.code);
  }
  return false;
}

std::optional<Ending> handle_input(Session& s, const RdpInput& cmd) {
  const auto out = translate_rdp_input(s.input, cmd.events);
  // More than one fast-path PDU holds: the batch goes nowhere, the state keeps what it applied.
  if (out.empty() || out.size() > kMaxFastPathEvents) return std::nullopt;
  rdpInput* in = s.instance->context->input;
  bool moved = false;
  for (const auto& e : out) {
    if (!send_one(in, e)) {
      std::string message = "Flux RDP interrompu : " + last_error_text(s.instance->context);
      send_rdp_event(*s.start.events, RdpErrorEvent{message});
      return Ending{std::move(message), true};
    }
    moved = moved || e.kind == FastPathInput::Kind::mouse || e.kind == FastPathInput::Kind::extended_mouse;
  }
  // The drawn pointer follows our own moves; the server only tells of the moves it makes itself.
  if (moved) s.pointer.move(s.input.x, s.input.y, s.flow.dirty);
  return std::nullopt;
}

std::optional<Ending> handle_command(Session& s, RdpSessionCommand cmd) {
  if (auto* in = std::get_if<RdpInput>(&cmd)) return handle_input(s, *in);
  if (std::holds_alternative<RdpFrameAck>(cmd)) {
    frame_ack(s.flow);
    return std::nullopt;
  }
  // The new size arrives with the reactivation the server starts; the image stays as it is.
  if (auto* r = std::get_if<RdpResize>(&cmd)) {
    const auto layout = rdp_monitor_layout(r->width, r->height, rdp_resize_scale(r->scale));
    if (s.start.connection->send_monitor_layout(layout)) return std::nullopt;
    std::string message = "Flux RDP interrompu : " + last_error_text(s.instance->context);
    send_rdp_event(*s.start.events, RdpErrorEvent{message});
    return Ending{std::move(message), true};
  }
  return Ending{"fermée localement", false};
}

// The clipboard branches: a message, or the tick. False when that source is not ready.
bool serve_clipboard(SessionClipboard& clip, HANDLE h, bool message) {
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  if (message) clip.on_wake();
  else clip.on_tick();
  return true;
}

struct TimerFd {
  int fd = -1;
  ~TimerFd() {
    if (fd >= 0) ::close(fd);
  }
};

struct WinprHandle {
  HANDLE h = nullptr;
  ~WinprHandle() {
    if (h) CloseHandle(h);
  }
};

// Periodic, first expiry at once; a late read counts the missed ticks, which are skipped.
bool arm_frame_tick(TimerFd& t, std::uint8_t fps) {
  t.fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (t.fd < 0) return false;
  const long period_us = 1'000'000L / std::clamp<int>(fps, 5, 60);
  itimerspec spec{};
  spec.it_interval.tv_sec = period_us / 1'000'000;
  spec.it_interval.tv_nsec = (period_us % 1'000'000) * 1000;
  spec.it_value.tv_nsec = 1;
  return ::timerfd_settime(t.fd, 0, &spec, nullptr) == 0;
}

Ending run(Session& s) {
  rdpContext* ctx = s.instance->context;
  rdpUpdate* update = ctx->update;
  s.begin_paint = update->BeginPaint;
  s.end_paint = update->EndPaint;
  s.desktop_resize = update->DesktopResize;
  update->BeginPaint = on_begin_paint;
  update->EndPaint = on_end_paint;
  update->DesktopResize = on_desktop_resize;
  // gdi draws no pointer: its shapes go over the outgoing batches.
  register_rdp_pointer_callbacks(ctx);
  RdpPointerTarget pointer_target(s.pointer, s.flow.dirty);

  TimerFd tick;
  if (!arm_frame_tick(tick, s.start.fps)) return {"Flux RDP interrompu : minuterie indisponible", true};
  // Manual reset: an auto-reset event would read the fd itself and swallow the tick or the wake-up.
  WinprHandle tick_h{CreateFileDescriptorEvent(nullptr, TRUE, FALSE, tick.fd, WINPR_FD_READ)};
  WinprHandle cmd_h{CreateFileDescriptorEvent(nullptr, TRUE, FALSE, s.start.commands.wake_fd(), WINPR_FD_READ)};
  if (!tick_h.h || !cmd_h.h) return {"Flux RDP interrompu : attente impossible", true};

  // With clipboard redirection: its messages and its 2 s tick, two more sources of the wait.
  std::unique_ptr<SessionClipboard> clip;
  WinprHandle clip_h, clip_tick_h;
  if (RdpClipboardChannel* channel = s.start.connection->clipboard()) {
    clip = std::make_unique<SessionClipboard>(*channel, *s.start.events, remote_copy_root().value_or(std::filesystem::path()),
                                              s.start.clipboard_limits);
    if (clip->ok()) {
      clip_h.h = CreateFileDescriptorEvent(nullptr, TRUE, FALSE, clip->wake_fd(), WINPR_FD_READ);
      clip_tick_h.h = CreateFileDescriptorEvent(nullptr, TRUE, FALSE, clip->tick_fd(), WINPR_FD_READ);
    }
    if (!clip_h.h || !clip_tick_h.h) clip.reset();
  }

  // What the connect thread left decoded in the TLS buffer never wakes a wait: take it first.
  if (!freerdp_check_event_handles(ctx) || freerdp_shall_disconnect(s.instance)) return ending_after_stop(s);

  std::minstd_rand rng(std::random_device{}());
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  for (;;) {
    const DWORD n = freerdp_get_event_handles(ctx, handles, MAXIMUM_WAIT_OBJECTS - 4);
    if (n == 0) return ending_after_stop(s);
    DWORD count = n;
    handles[count++] = cmd_h.h;
    handles[count++] = tick_h.h;
    if (clip) {
      handles[count++] = clip_h.h;
      handles[count++] = clip_tick_h.h;
    }
    if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_FAILED) return ending_after_stop(s);
    // No branch is favoured: the first ready one from a random start is served, the others wait.
    const unsigned first = rng() % 5;
    for (unsigned k = 0; k < 5; ++k) {
      const unsigned branch = (first + k) % 5;
      if (branch >= 3) {
        if (!clip || !serve_clipboard(*clip, branch == 3 ? clip_h.h : clip_tick_h.h, branch == 3)) continue;
        break;
      }
      if (branch == 0) {
        if (WaitForMultipleObjects(n, handles, FALSE, 0) == WAIT_TIMEOUT) continue;
        if (!freerdp_check_event_handles(ctx) || freerdp_shall_disconnect(s.instance)) return ending_after_stop(s);
        break;
      }
      if (branch == 1) {
        if (WaitForSingleObject(cmd_h.h, 0) != WAIT_OBJECT_0) continue;
        if (auto cmd = s.start.commands.try_pop()) {
          if (auto end = handle_command(s, std::move(*cmd))) return *end;
        } else if (s.start.commands.senders_gone()) {
          return {"fermée localement", false};
        }
        break;
      }
      std::uint64_t expirations = 0;
      if (::read(tick.fd, &expirations, sizeof expirations) != sizeof expirations) continue;
      frame_tick(s.flow, std::chrono::steady_clock::now(), image_of(s), *s.start.events, &s.pointer);
      break;
    }
  }
}

}  // namespace

void rdp_session_task(RdpSessionStart start) {
  Session s;
  s.start = std::move(start);
  s.instance = s.start.connection->instance();
  current = &s;
  rdpGdi* g = gdi_of(s);
  s.flow = make_frame_flow(static_cast<std::uint16_t>(g->width), static_cast<std::uint16_t>(g->height));
  Ending end = run(s);
  current = nullptr;
  s.start.sessions->remove(s.start.session_id);
  send_rdp_event(*s.start.events, RdpExitEvent{std::move(end.reason), end.retryable});
  // Closing politely (FreeRDP's disconnect) and the release of everything else follow the "exit".
  rdpUpdate* update = s.instance->context->update;
  update->BeginPaint = s.begin_paint;
  update->EndPaint = s.end_paint;
  update->DesktopResize = s.desktop_resize;
  s.start.connection.reset();
}

void start_rdp_session_thread(RdpSessionStart start) {
  std::thread([s = std::move(start)]() mutable { rdp_session_task(std::move(s)); }).detach();
}

}  // namespace hz
