#pragma once
// An RDP client for tests against a loopback server: rdp_open from a one-connection vault, then a
// page stand-in that paints every frame batch into its own copy of the desktop and acknowledges
// it as the front end does. Header only: a test that includes it links hz_rdp_connect and LZ4.
#include <lz4.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "rdp/rdp_connection.hpp"
#include "rdp/rdp_session.hpp"
#include "support/loopback.hpp"
#include "support/processes.hpp"

namespace hz::test {

struct RdpOpened {
  Result<nlohmann::json> answer;
  std::vector<nlohmann::json> events;
  bool session_started = false;
};

struct RdpOpenRequest {
  int port = 0;
  std::string user = "tester";
  std::string password;
  RdpSecurityMode mode = RdpSecurityMode::Auto;
  bool clipboard = false;
  std::uint16_t width = 1024, height = 768;
  // Run the session task on its thread; otherwise the connection is dropped once opened.
  bool run_session = false;
  RdpConnectDeadlines deadlines = {};
  ClipboardDeadlines::Limits clipboard_limits = {};
};

inline RdpOpened open_rdp(const RdpOpenRequest& r, std::shared_ptr<MemoryChannel> channel,
                          std::shared_ptr<RdpSessions> sessions, KnownRdpCertificates& known) {
  AppState state;
  {
    Connection c;
    c.id = "rdp-1";
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint32_t>(r.port);
    c.protocol = ConnectionProtocol::Rdp;
    c.username = r.user;
    c.password = SecretString(r.password);
    c.rdp_security = r.mode;
    c.redirections.clipboard = r.clipboard;
    UnlockedVault v;
    v.payload.connections.push_back(c);
    **state.lock() = std::move(v);
  }
  Runtime rt(2, 2);
  RdpOpened out;
  std::optional<RdpSessionStart> started;
  RdpOpenEnv env{rt, state, sessions, known,
                 [&](RdpSessionStart s) {
                   s.clipboard_limits = r.clipboard_limits;
                   if (r.run_session) start_rdp_session_thread(std::move(s));
                   else started.emplace(std::move(s));
                 },
                 r.deadlines};
  RdpOpenOptions opts{"rdp-1", r.width, r.height, std::nullopt};
  auto f = asio::co_spawn(rt.executor(), rdp_open(env, opts, channel), asio::use_future);
  if (f.wait_for(std::chrono::seconds(90)) != std::future_status::ready) std::abort();
  out.answer = f.get();
  for (const auto& m : channel->take()) out.events.push_back(nlohmann::json::parse(m));
  out.session_started = started.has_value() || r.run_session;
  started.reset();  // ends the connection cleanly: the session task is not there yet
  return out;
}

// The page's side of a running session: events as read, and the desktop built from the batches.
class RdpPage {
 public:
  RdpPage(std::shared_ptr<MemoryChannel> channel, std::shared_ptr<RdpSessions> sessions)
      : channel_(std::move(channel)), sessions_(std::move(sessions)) {}
  void attach(const std::string& id, std::uint32_t width, std::uint32_t height) {
    id_ = id;
    resize(width, height);
  }
  // Reads the events until `done` holds or the time is up; paints and acknowledges every batch.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait_until(
        [&] {
          for (auto& m : channel_->take()) {
            auto j = nlohmann::json::parse(m);
            if (j["type"] == "meta") resize(j["width"], j["height"]);
            if (j["type"] == "frames") {
              paint(j);
              rdp_frame_ack(*sessions_, id_, j["seq"]);
            }
            events_.push_back(std::move(j));
          }
          return done();
        },
        limit);
  }
  std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t(y) * width_ + x) * 4;
    return {image_[at], image_[at + 1], image_[at + 2], image_[at + 3]};
  }
  std::vector<nlohmann::json> of_type(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e["type"] == type) out.push_back(e);
    return out;
  }
  const std::vector<nlohmann::json>& events() const { return events_; }
  // The rectangles of every batch, in order.
  const std::vector<std::vector<std::array<std::uint32_t, 4>>>& batch_rects() const { return rects_; }
  int batches() const { return static_cast<int>(rects_.size()); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::string& id() const { return id_; }

 private:
  void resize(std::uint32_t w, std::uint32_t h) {
    width_ = w;
    height_ = h;
    image_.assign(std::size_t(w) * h * 4, 0);
  }
  void paint(const nlohmann::json& j) {
    auto packed = base64_decode(j.at("data").get<std::string>()).value();
    const std::uint32_t n = packed[0] | packed[1] << 8 | packed[2] << 16 | std::uint32_t(packed[3]) << 24;
    std::vector<std::uint8_t> batch(n);
    if (LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data() + 4), reinterpret_cast<char*>(batch.data()),
                            static_cast<int>(packed.size() - 4), static_cast<int>(n)) != static_cast<int>(n))
      std::abort();
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(batch[at] | batch[at + 1] << 8); };
    const std::uint32_t count = u16(0);
    std::size_t px = 2 + 8 * std::size_t(count);
    std::vector<std::array<std::uint32_t, 4>> rects;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t x = u16(2 + 8 * i), y = u16(4 + 8 * i), w = u16(6 + 8 * i), h = u16(8 + 8 * i);
      rects.push_back({x, y, w, h});
      for (std::uint32_t row = 0; row < h; ++row, px += std::size_t(w) * 4)
        if (y + row < height_ && x + w <= width_)
          std::memcpy(&image_[((std::size_t(y) + row) * width_ + x) * 4], &batch[px], std::size_t(w) * 4);
    }
    rects_.push_back(std::move(rects));
  }

  std::shared_ptr<MemoryChannel> channel_;
  std::shared_ptr<RdpSessions> sessions_;
  std::vector<nlohmann::json> events_;
  std::vector<std::uint8_t> image_;
  std::vector<std::vector<std::array<std::uint32_t, 4>>> rects_;
  std::string id_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace hz::test
