#pragma once
// The RDP connection sequence: resolve, TCP, then FreeRDP over the relay through X.224, TLS with
// the certificate check, CredSSP and the rest, each step under its own deadline; rdp_open puts it
// together with the vault copy and the session registration. Each connect runs on a thread of
// its own and nothing else touches that FreeRDP instance until it is handed over.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "rdp/known_rdp_certificates.hpp"
#include "rdp/rdp_clipboard.hpp"
#include "rdp/rdp_connect_rules.hpp"
#include "rdp/rdp_input_state.hpp"
#include "rdp/rdp_relay.hpp"
#include "rdp/rdp_sessions.hpp"

struct rdp_freerdp;

namespace hz {

class RdpClipboardChannel;

// An established connection: the FreeRDP instance (its software GDI holds the desktop image) and
// the relay under it. Destroying it disconnects.
class RdpConnection {
 public:
  ~RdpConnection();
  RdpConnection(const RdpConnection&) = delete;
  RdpConnection& operator=(const RdpConnection&) = delete;
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  struct Parts;
  explicit RdpConnection(std::unique_ptr<Parts> parts, std::uint16_t width, std::uint16_t height);
  Parts& parts() { return *p_; }
  // The FreeRDP instance, for the session task that owns the connection.
  rdp_freerdp* instance();
  // One primary monitor over the display-control channel; true also when the channel is not
  // open (nothing is sent then), false when the send failed.
  bool send_monitor_layout(const RdpMonitorLayout& layout);
  // The clipboard channel's plug; null without clipboard redirection.
  RdpClipboardChannel* clipboard();

 private:
  std::unique_ptr<Parts> p_;
  std::uint16_t width_ = 0, height_ = 0;
};
using RdpConnectionPtr = std::unique_ptr<RdpConnection>;

struct RdpConnectDeadlines {
  std::chrono::steady_clock::duration resolve = std::chrono::seconds(10);
  std::chrono::steady_clock::duration tcp = std::chrono::seconds(10);
  RdpRelayDeadlines relay;
};

// Steps 7 to 20: status messages on `status`, the certificate checked against `known`.
asio::awaitable<Result<RdpConnectionPtr>> rdp_connect(Runtime& runtime, const RdpTarget& target,
                                                      const RdpConnectorConfig& config, Channel& status,
                                                      KnownRdpCertificates& known, RdpConnectDeadlines deadlines = {});

// What a new session needs; the session task takes over from here.
struct RdpSessionStart {
  std::string session_id;
  RdpCommandReceiver commands;
  ChannelPtr events;
  std::shared_ptr<RdpSessions> sessions;
  RdpConnectionPtr connection;
  std::uint8_t fps = 30;
  // The clipboard pass's time-outs (tests shorten them).
  ClipboardDeadlines::Limits clipboard_limits = {};
};

struct RdpOpenEnv {
  Runtime& runtime;
  AppState& app;
  std::shared_ptr<RdpSessions> sessions;
  KnownRdpCertificates& known;
  std::function<void(RdpSessionStart)> start_session;
  RdpConnectDeadlines deadlines = {};
};

// The whole command: answers {sessionId, host, port, username, width, height} or one French text.
asio::awaitable<Result<nlohmann::json>> rdp_open(RdpOpenEnv env, RdpOpenOptions opts, ChannelPtr events);

}  // namespace hz
