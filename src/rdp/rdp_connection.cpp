/*
 * Opens an RDP session from a stored connection: it resolves the host, connects TCP, hands the
 * socket to a relay and drives a FreeRDP client through that relay. The blocking handshake runs on
 * a thread of its own, while FreeRDP's callbacks reach the attempt's shared state through the
 * context. A failure is then sorted into one text for the user from what the relay, the
 * certificate check and FreeRDP recorded. On success the parts move into a connection object,
 * which is registered under a new session id and handed to the session starter.
 */
#include "rdp/rdp_connection.hpp"

#include <freerdp/addin.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/event.h>
#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <winpr/ssl.h>
#include <winpr/wlog.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/random.hpp"
#include "common/tcp_connect.hpp"
#include "rdp/rdp_clipboard_channel.hpp"
#include "rdp/rdp_events.hpp"

namespace hz {

namespace {

// What the FreeRDP callbacks of one attempt reach through the context.
// Copies, not references: the instance outlives the call that connected it.
struct AttemptState {
  Channel* status = nullptr;  // the caller's; cleared once the connect call has returned
  // Borrowed from the caller like status; verify_certificate uses it only while status is set.
  KnownRdpCertificates* known = nullptr;
  // Owned by Parts, next to this state.
  RdpRelay* relay = nullptr;
  std::string host;
  std::uint16_t port = 0;
  RdpSecurityMode security = RdpSecurityMode::Auto;
  // Guards the two certificate fields below, written on the connecting thread and read by
  // rdp_connect.
  std::mutex m;
  bool certificate_seen = false;
  // The reason verify_certificate turned the server down; rdp_connect prefers it to FreeRDP's own
  // error.
  std::optional<std::string> certificate_error;
  // Set by the dynamic-channel thread: the display-control channel, usable once its caps arrived.
  std::atomic<DispClientContext*> disp{nullptr};
  // Cleared with the channel, so a reopened channel has to announce its caps again before a layout
  // is sent.
  std::atomic<bool> disp_caps{false};
  // With clipboard redirection only: what FreeRDP's clipboard channel is plugged into.
  std::unique_ptr<RdpClipboardChannel> clipboard;
};

// base must stay the first member: FreeRDP allocates ContextSize bytes and hands them around as an
// rdpContext, which attempt_of casts back to this type.
struct HzContext {
  rdpContext base;
  AttemptState* attempt;
};

// Valid only once rdp_connect has stored the attempt pointer, which it does before freerdp_connect
// can run a callback.
AttemptState& attempt_of(freerdp* instance) { return *reinterpret_cast<HzContext*>(instance->context)->attempt; }

// Only the first certificate in the PEM text is read. The result is the DER form, which the
// fingerprint is computed over; unreadable input gives nullopt.
std::optional<std::vector<std::uint8_t>> pem_to_der(const BYTE* data, size_t length) {
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
  if (!bio) return std::nullopt;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return std::nullopt;
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, so it has to be released with
  // OPENSSL_free after the copy.
  const int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return std::nullopt;
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// After TLS and before CredSSP: nothing of the credentials has left yet.
int verify_certificate(freerdp* instance, const BYTE* data, size_t length, const char*, UINT16, DWORD) {
  AttemptState& a = attempt_of(instance);
  if (!a.status) return 0;  // a later handshake on an established session: nobody checks it any more
  a.relay->tls_done();
  {
    // Lets rdp_connect tell a handshake that broke before the certificate came from a failure
    // after it.
    std::lock_guard l(a.m);
    a.certificate_seen = true;
  }
  auto der = pem_to_der(data, length);
  if (!der) {
    std::lock_guard l(a.m);
    a.certificate_error = "Échec de la négociation TLS : certificat du serveur illisible";
    return 0;
  }
  const std::string fingerprint = certificate_fingerprint_text(*der);
  // Sent before the check, so the user sees the fingerprint even when the certificate is then
  // refused.
  send_rdp_status(*a.status, "Empreinte du certificat", fingerprint);
  // Returning 0 makes FreeRDP give up the connection, but its error would not carry this reason;
  // the message is kept for rdp_connect to return.
  if (auto checked = a.known->check_and_record(a.host, a.port, fingerprint); !checked) {
    std::lock_guard l(a.m);
    a.certificate_error = checked.message();
    return 0;
  }
  // These texts follow the configured mode, not the protocol the server selected, hence the "if
  // offered" wording for Auto.
  switch (a.security) {
    case RdpSecurityMode::Auto: send_rdp_status(*a.status, "Authentification NLA…", "si proposée par le serveur"); break;
    case RdpSecurityMode::Nla: send_rdp_status(*a.status, "Authentification NLA…", "requise"); break;
    case RdpSecurityMode::Tls: send_rdp_status(*a.status, "Ouverture de session", "sans NLA (TLS)"); break;
  }
  a.relay->finalize_started();
  return 1;
}

// The credentials are in the settings already; never prompt.
BOOL authenticate(freerdp*, char**, char**, char**) { return TRUE; }

UINT on_disp_caps(DispClientContext* disp, UINT32, UINT32, UINT32) {
  static_cast<AttemptState*>(disp->custom)->disp_caps = true;
  return CHANNEL_RC_OK;
}

void on_channel_connected(void* context, ChannelConnectedEventArgs* e) {
  AttemptState& a = attempt_of(static_cast<rdpContext*>(context)->instance);
  if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
    // Null when the connection has clipboard redirection off.
    if (a.clipboard) a.clipboard->attach(static_cast<CliprdrClientContext*>(e->pInterface));
    return;
  }
  if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) != 0) return;
  auto* disp = static_cast<DispClientContext*>(e->pInterface);
  // Set before the callback is installed, because on_disp_caps casts custom back to the attempt.
  disp->custom = &a;
  disp->DisplayControlCaps = on_disp_caps;
  a.disp = disp;
}

void on_channel_disconnected(void* context, ChannelDisconnectedEventArgs* e) {
  AttemptState& a = attempt_of(static_cast<rdpContext*>(context)->instance);
  if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
    if (a.clipboard) a.clipboard->detach();
    return;
  }
  if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) != 0) return;
  // The flag goes first and the pointer second; send_monitor_layout reads them in that order and
  // takes either one missing as a closed channel.
  a.disp_caps = false;
  a.disp = nullptr;
}

// Runs inside freerdp_connect, before the network part. The subscriptions have to be in place
// before channels connect, or their events would be missed and neither clipboard nor display
// control would be picked up.
BOOL pre_connect(freerdp* instance) {
  PubSub_SubscribeChannelConnected(instance->context->pubSub, on_channel_connected);
  PubSub_SubscribeChannelDisconnected(instance->context->pubSub, on_channel_disconnected);
  // The channel add-ins are built into the client library; FreeRDP finds them through this provider.
  static std::once_flag provider;
  // The provider is registered for the whole process, so once is enough for all connections.
  std::call_once(provider, [] { freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0); });
  return freerdp_client_load_addins(instance->context->channels, instance->context->settings);
}

// Sets up the software frame buffer with 4 bytes per pixel in R, G, B, A order; a false result
// fails the connection.
BOOL post_connect(freerdp* instance) { return gdi_init(instance, PIXEL_FORMAT_RGBA32); }

void post_disconnect(freerdp* instance) {
  // gdi is null when the connection ended before post_connect had set it up.
  if (instance->context && instance->context->gdi) gdi_free(instance);
}

void quiet_nla_logger() {
  // The NLA layer dumps NTLM messages at debug level: never let it run there.
  static std::once_flag once;
  // Log levels belong to the process, so one setting covers later connections too.
  std::call_once(once, [] {
    if (wLog* nla = WLog_Get("com.freerdp.core.nla")) WLog_SetLogLevel(nla, WLOG_WARN);
    if (wLog* ntlm = WLog_Get("com.winpr.sspi.NTLM")) WLog_SetLogLevel(ntlm, WLOG_WARN);
  });
}

// Owns the FreeRDP instance and, once the flag is set, its context, which must be freed before the
// instance. It does not disconnect: for an established connection ~RdpConnection has done so by
// then.
struct Instance {
  freerdp* p = nullptr;
  bool context = false;
  Instance() : p(freerdp_new()) {}
  ~Instance() {
    if (!p) return;
    if (context) freerdp_context_free(p);
    freerdp_free(p);
  }
};

// Runs a blocking call on a detached thread and resumes the coroutine with its result. fn must
// return a value, and an exception leaving it would end the process, since nothing on that thread
// catches it. The coroutine frame must stay alive until the thread has posted back.
template <class F>
auto run_on_own_thread(F fn) -> asio::awaitable<decltype(fn())> {
  using R = decltype(fn());
  auto ex = co_await asio::this_coro::executor;
  F work = std::move(fn);
  std::optional<R> result;
  // Pointers into the coroutine frame, since the initiation object may be moved around; work and
  // result stay put while the coroutine is suspended.
  auto initiation = [work_p = &work, result_p = &result, ex_p = &ex](auto handler) {
    std::thread([work_p, result_p, ex = *ex_p, handler = std::move(handler)]() mutable {
      result_p->emplace((*work_p)());
      // Posted rather than called, so the coroutine goes on in its own executor and not on this
      // thread. The result is stored before the post and is therefore there on resumption.
      asio::post(ex, std::move(handler));
    }).detach();
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
  co_return std::move(*result);
}

std::string last_error_text(rdpContext* ctx) {
  const UINT32 code = freerdp_get_last_error(ctx);
  const char* s = freerdp_get_last_error_string(code);
  // An unknown code may have no text; the number is then shown instead.
  return s && *s ? s : "erreur " + std::to_string(code);
}

}  // namespace

// Members are destroyed in reverse order: the FreeRDP instance first, then the relay, then the
// attempt. Callbacks and the instance thus never outlive the state they point to, so keep this
// order.
struct RdpConnection::Parts {
  std::unique_ptr<AttemptState> attempt;
  std::unique_ptr<RdpRelay> relay;
  Instance instance;
};

RdpConnection::RdpConnection(std::unique_ptr<Parts> parts, std::uint16_t width, std::uint16_t height)
    : p_(std::move(parts)), width_(width), height_(height) {}

rdp_freerdp* RdpConnection::instance() { return p_->instance.p; }

// Null when redirection is off; otherwise owned by the connection and valid as long as it is.
RdpClipboardChannel* RdpConnection::clipboard() { return p_->attempt->clipboard.get(); }

// False means that an open channel refused the layout; a channel that is not ready counts as
// success.
bool RdpConnection::send_monitor_layout(const RdpMonitorLayout& m) {
  AttemptState& a = *p_->attempt;
  DispClientContext* disp = a.disp_caps ? a.disp.load() : nullptr;
  if (!disp || !disp->SendMonitorLayout) return true;  // not open yet: nothing to send
  // Zeroed, so the single monitor sits at 0,0 and its physical size stays unset.
  DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
  layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
  layout.Width = m.width;
  layout.Height = m.height;
  layout.Orientation = m.orientation;
  layout.DesktopScaleFactor = m.desktop_scale;
  layout.DeviceScaleFactor = m.device_scale;
  return disp->SendMonitorLayout(disp, 1, &layout) == CHANNEL_RC_OK;
}

RdpConnection::~RdpConnection() {
  // Disconnecting runs the channel and PostDisconnect callbacks, which still need the attempt; it
  // has to come before the members are destroyed.
  if (p_ && p_->instance.p) freerdp_disconnect(p_->instance.p);
}

asio::awaitable<Result<RdpConnectionPtr>> rdp_connect(Runtime& runtime, const RdpTarget& target,
                                                      const RdpConnectorConfig& config, Channel& status,
                                                      KnownRdpCertificates& known, RdpConnectDeadlines deadlines) {
  static std::once_flag ssl_once;
  // WinPR's SSL set-up is for the whole process and has to come before the first TLS or NLA
  // handshake.
  std::call_once(ssl_once, [] { winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT); });
  quiet_nla_logger();

  send_rdp_status(status, "Résolution de l'hôte…");
  // The resolver gets one second more than the outer deadline, so the outer one fires first: with
  // a limit of 5 s the resolver has 6 s, and a slow lookup ends as a time-out rather than as a DNS
  // error.
  auto resolved = co_await with_deadline(
      runtime.resolver().resolve(target.host, target.port, LookupUse::interactive,
                                 deadlines.resolve + std::chrono::seconds(1)),
      deadlines.resolve);
  // An empty outer result is the deadline; the next line handles a lookup that finished with an
  // error or without addresses.
  if (!resolved) co_return make_error(std::string(kRdpTimeoutText));
  if (!*resolved || (*resolved)->empty()) co_return make_error("Hôte introuvable (DNS)");

  send_rdp_status(status, "Connexion TCP…");
  auto tcp = co_await tcp_connect_with_timeout(std::move(**resolved), deadlines.tcp);
  if (tcp.timed_out) co_return make_error(std::string(kRdpTimeoutText));
  if (!tcp.socket) co_return make_error(map_rdp_tcp_error(tcp.error));
  std::error_code ec;
  // A failure here is ignored: ec is overwritten by the next call, and the connection works
  // without the option.
  tcp.socket->set_option(asio::ip::tcp::no_delay(true), ec);
  // Read before release(), while the socket still has its descriptor. FreeRDP talks to the relay
  // and could not find this address itself; it goes into ClientAddress below.
  const auto local = tcp.socket->local_endpoint(ec);
  if (ec) co_return make_error("Connexion impossible : " + ec.message());

  send_rdp_status(status, "Négociation RDP…");
  auto parts = std::make_unique<RdpConnection::Parts>();
  parts->attempt = std::make_unique<AttemptState>();
  AttemptState& a = *parts->attempt;
  a.status = &status;
  a.known = &known;
  a.host = target.host;
  a.port = target.port;
  a.security = target.security;
  if (config.clipboard) {
    a.clipboard = std::make_unique<RdpClipboardChannel>();
    if (!a.clipboard->ok()) co_return make_error("Échec de la connexion RDP : presse-papiers indisponible");
  }
  // From here the asio socket no longer closes the descriptor; it is handed to the relay.
  const int fd = tcp.socket->release(ec);
  if (ec) co_return make_error("Connexion impossible : " + ec.message());
  // Announces TLS only when the server selected something above plain RDP security. A refusal
  // sends no status here; it gets its text after freerdp_connect has failed.
  auto relay = RdpRelay::start(fd, deadlines.relay, [&status](const X224Confirm& c) {
    if (c.state == X224Confirm::State::confirm && c.kind == X224Confirm::Kind::selected && c.value != kRdpProtocolRdp)
      send_rdp_status(status, "Négociation TLS…");
  });
  if (!relay) co_return relay.error();
  parts->relay = std::move(relay).value();
  a.relay = parts->relay.get();

  freerdp* inst = parts->instance.p;
  if (!inst) co_return make_error("Échec de la connexion RDP : client RDP indisponible");
  // Must be set before freerdp_context_new, which allocates the context by this size; otherwise
  // there would be no room for the attempt pointer.
  inst->ContextSize = sizeof(HzContext);
  inst->PreConnect = pre_connect;
  inst->PostConnect = post_connect;
  inst->PostDisconnect = post_disconnect;
  inst->Authenticate = authenticate;
  inst->VerifyX509Certificate = verify_certificate;
  if (!freerdp_context_new(inst)) co_return make_error("Échec de la connexion RDP : contexte RDP impossible");
  // Set only after success, so that ~Instance frees a context exactly when there is one.
  parts->instance.context = true;
  // Has to precede freerdp_connect, as the callbacks go through this pointer.
  reinterpret_cast<HzContext*>(inst->context)->attempt = &a;

  rdpSettings* s = inst->context->settings;
  // FreeRDP connects to the relay's local socket, given here as the host name. The real host is
  // kept in the attempt, which is why verify_certificate ignores the name FreeRDP passes it.
  // Through "set &&" the first refused setting skips the others, and one test at the end covers
  // them all.
  bool set = freerdp_settings_set_string(s, FreeRDP_ServerHostname, parts->relay->socket_path().c_str());
  set = set && freerdp_settings_set_uint32(s, FreeRDP_ServerPort, target.port);
  set = set && freerdp_settings_set_string(s, FreeRDP_Username, config.credentials.user.c_str());
  if (config.credentials.domain) set = set && freerdp_settings_set_string(s, FreeRDP_Domain, config.credentials.domain->c_str());
  set = set && freerdp_settings_set_string(s, FreeRDP_Password, config.password.c_str());
  set = set && freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, config.offer_nla);
  set = set && freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, config.offer_tls);
  // Plain RDP security is never offered; a server that insists on it ends in the text for failure
  // code 2.
  set = set && freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_ExtSecurity, FALSE);
  // Lets the server choose among the offered protocols, which the relay's confirm later shows.
  set = set && freerdp_settings_set_bool(s, FreeRDP_NegotiateSecurityLayer, TRUE);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, config.width);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, config.height);
  // With scale 0 both factors stay untouched. They go together because a server disregards the
  // desktop factor without a valid device factor, and 100 is one.
  if (config.scale) {
    set = set && freerdp_settings_set_uint32(s, FreeRDP_DesktopScaleFactor, config.scale);
    set = set && freerdp_settings_set_uint32(s, FreeRDP_DeviceScaleFactor, 100);
  }
  set = set && freerdp_settings_set_string(s, FreeRDP_ClientHostname, config.client_name.c_str());
  set = set && freerdp_settings_set_string(s, FreeRDP_ClientDir, config.client_dir.c_str());
  set = set && freerdp_settings_set_string(s, FreeRDP_ClientAddress, local.address().to_string().c_str());
  set = set && freerdp_settings_set_uint32(s, FreeRDP_ClientBuild, config.client_build);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_KeyboardType, config.keyboard_type);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_KeyboardSubType, config.keyboard_subtype);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_KeyboardFunctionKey, config.keyboard_function_keys);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_KeyboardLayout, config.keyboard_layout);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_PerformanceFlags, config.performance_flags);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_OsMajorType, config.os_major_type);
  set = set && freerdp_settings_set_bool(s, FreeRDP_AutoLogonEnabled, config.autologon);
  set = set && freerdp_settings_set_bool(s, FreeRDP_AudioPlayback, config.audio_playback);
  // With these codecs and the graphics pipeline off, the picture comes as classic bitmap updates
  // and drawing orders, which the software GDI draws into the RGBA buffer.
  set = set && freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_NSCodec, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_CompressionEnabled, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_BitmapCacheEnabled, FALSE);
  // Display control travels over a dynamic channel, so both settings are needed before
  // on_channel_connected can see it.
  set = set && freerdp_settings_set_bool(s, FreeRDP_SupportDynamicChannels, TRUE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_SupportDisplayControl, TRUE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectClipboard, config.clipboard);
  // No drive, printer, port or smart-card redirection, so no device-redirection channel.
  set = set && freerdp_settings_set_bool(s, FreeRDP_DeviceRedirection, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectDrives, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectHomeDrive, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectPrinters, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectSmartCards, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectSerialPorts, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RedirectParallelPorts, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_RemoteConsoleAudio, FALSE);
  // No multitransport; these would also pull the device-redirection channel in.
  set = set && freerdp_settings_set_bool(s, FreeRDP_SupportMultitransport, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_NetworkAutoDetect, FALSE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_SupportHeartbeatPdu, FALSE);
  // Makes FreeRDP pass the certificate to verify_certificate as PEM instead of consulting its own
  // store of known hosts.
  set = set && freerdp_settings_set_bool(s, FreeRDP_ExternalCertificateManagement, TRUE);
  set = set && freerdp_settings_set_bool(s, FreeRDP_SoftwareGdi, TRUE);
  // Our deadlines, not FreeRDP's own socket time-out, end a silent server.
  set = set && freerdp_settings_set_uint32(s, FreeRDP_TcpAckTimeout, 60000);
  set = set && freerdp_settings_set_uint32(s, FreeRDP_TcpConnectTimeout, 60000);
  if (!set) co_return make_error("Échec de la connexion RDP : réglages refusés par le client RDP");
  // FreeRDP fills in this machine's time zone; the client sends none.
  if (s->ClientTimeZone) std::memset(s->ClientTimeZone, 0, sizeof *s->ClientTimeZone);

  auto connect = [inst] { return freerdp_connect(inst) == TRUE; };
  // freerdp_connect blocks through the whole handshake; on a thread of its own it leaves the
  // executor free for other work.
  const bool ok = co_await run_on_own_thread(std::move(connect));

  RdpRelay& r = *parts->relay;
  // The connecting thread is done with it. From now on verify_certificate returns early and no
  // longer touches the caller's channel or certificate store.
  a.status = nullptr;
  if (!ok) {
    // The causes are tried from the most certain to the most general: deadline, refused
    // certificate, negotiation, TLS, then logon. A deadline comes first because FreeRDP's own
    // error would not name it.
    if (r.timed_out()) co_return make_error(std::string(kRdpTimeoutText));
    {
      std::lock_guard l(a.m);
      if (a.certificate_error) co_return make_error(*a.certificate_error);
    }
    auto confirm = r.confirm();
    using K = RdpConnectFailure::Kind;
    // No usable answer to the connection request, so there is no protocol to reason about and
    // FreeRDP's error text is all that is left.
    if (!confirm || confirm->state != X224Confirm::State::confirm)
      co_return make_error(map_rdp_connect_error({K::other, 0, last_error_text(inst->context)}));
    // The server's failure code picks the text: 5 asks for NLA, while 4 has no text of its own and
    // shows "code 4".
    if (confirm->kind == X224Confirm::Kind::failure)
      co_return make_error(map_rdp_connect_error({K::negotiation_refused, confirm->value,
                                                  "code " + std::to_string(confirm->value)}));
    // A protocol we did not offer: the server's requirement, in the words of its failure codes.
    if (confirm->kind != X224Confirm::Kind::selected || confirm->value == kRdpProtocolRdp)
      co_return make_error(map_rdp_connect_error({K::negotiation_refused, 2, ""}));
    // Only NLA was offered but the server took TLS: reported like code 1, which points the user to
    // another security mode.
    if (confirm->value == kRdpProtocolTls && !config.offer_tls)
      co_return make_error(map_rdp_connect_error({K::negotiation_refused, 1, ""}));
    // The opposite case, only TLS offered and NLA selected, is reported like code 5.
    if (confirm->value == kRdpProtocolHybrid && !config.offer_nla)
      co_return make_error(map_rdp_connect_error({K::negotiation_refused, 5, ""}));
    bool seen;
    {
      std::lock_guard l(a.m);
      seen = a.certificate_seen;
    }
    // The protocol was agreed but no certificate reached the callback, so the TLS handshake itself
    // broke.
    if (!seen) co_return make_error("Échec de la négociation TLS : " + last_error_text(inst->context));
    const UINT32 code = freerdp_get_last_error(inst->context);
    // A connection closed by the server counts as a refused logon only under NLA. With TLS alone
    // the close says nothing about the credentials and stays a general failure.
    const bool denied = code == FREERDP_ERROR_AUTHENTICATION_FAILED || code == FREERDP_ERROR_CONNECT_LOGON_FAILURE ||
                        code == FREERDP_ERROR_CONNECT_ACCESS_DENIED || code == FREERDP_ERROR_CONNECT_WRONG_PASSWORD ||
                        code == FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION ||
                        // A server refusing the NTLM logon just closes the connection; FreeRDP then
                        // reports a transport failure, or its own failed retry.
                        (confirm->value == kRdpProtocolHybrid && r.server_ended());
    co_return make_error(map_rdp_connect_error({denied ? K::access_denied : K::other, 0, last_error_text(inst->context)}));
  }
  r.connected();
  // Read back from the settings, since the server may have changed the desktop size during the
  // handshake. The session and the caller must use these numbers and not the requested ones.
  const auto w = static_cast<std::uint16_t>(freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth));
  const auto h = static_cast<std::uint16_t>(freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight));
  send_rdp_status(status, "Session établie");
  send_rdp_event(status, RdpMetaEvent{w, h});
  co_return std::make_unique<RdpConnection>(std::move(parts), w, h);
}

namespace {

// Registration and hand-over, out of the coroutine frame.
Result<nlohmann::json> register_and_start(RdpOpenEnv& env, const RdpTarget& target, RdpConnectionPtr conn,
                                          ChannelPtr events) {
  // Read now, because conn is moved into the session start below.
  const std::uint16_t w = conn->width(), h = conn->height();
  auto queue = make_rdp_command_queue();
  if (!queue) return queue.error();
  const std::string id = uuid_v4();
  // Registered before the session starts, so its id can already be found when the session begins
  // to run.
  register_rdp_session(*env.sessions, id, queue->sender);
  RdpSessionStart start;
  start.session_id = id;
  start.commands = std::move(queue->receiver);
  start.events = std::move(events);
  start.sessions = env.sessions;
  start.connection = std::move(conn);
  start.fps = target.fps;
  if (env.start_session) env.start_session(std::move(start));
  // Width and height are the negotiated size, which may differ from what the caller asked for.
  return nlohmann::json{{"sessionId", id}, {"host", target.host}, {"port", target.port},
                        {"username", target.username}, {"width", w}, {"height", h}};
}

}  // namespace

// env, opts and events are taken by value because the coroutine suspends and the caller's objects
// may be gone by then. The target and config live in this frame, which keeps the references given
// to rdp_connect valid.
asio::awaitable<Result<nlohmann::json>> rdp_open(RdpOpenEnv env, RdpOpenOptions opts, ChannelPtr events) {
  auto target = resolve_rdp_target(env.app, opts.connection_id);
  if (!target) co_return target.error();
  // Checked before any network step, so missing credentials fail without a lookup or a connection.
  if (auto guard = rdp_credential_guard(*target); !guard) co_return guard.error();
  // A request for 1367 by 100 at scale 90 becomes 1366 by 200 with no scale.
  const auto config = build_rdp_connector_config(*target, rdp_request_width(opts.width), rdp_request_height(opts.height),
                                                 rdp_request_scale(opts.scale));
  auto conn = co_await rdp_connect(env.runtime, *target, config, *events, env.known, env.deadlines);
  if (!conn) co_return conn.error();
  co_return register_and_start(env, *target, std::move(conn).value(), events);
}

}  // namespace hz
